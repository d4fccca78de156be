#include "chest/grow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/context.h"
#include "chest/key_slots.h"
#include "keepers/deadlines.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "sys/prefix.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"
#include "testing/why.h"

namespace mavo::chest {
namespace {

using testing::FakeKeeper;
using testing::Why;
using Lines = std::vector<std::string>;

constexpr std::int64_t kMiB = 1048576;
// Root, growing a chest of its own; the filesystem is uid 1000's.
sys::Owner Owner() { return testing::ItselfAs(1000, "ann", true); }
constexpr std::string_view kPassphrase = "s3cret p\xc3\xa4ss";

const std::string kLoop = FakeKeeper::kLoop;
const std::string kClear = FakeKeeper::kClear;
const std::string kMount = FakeKeeper::kMount;

// The start of a LUKS volume, as far as a look before the passphrase tells,
// with a UUID of its own (each chest made here is no copy of another), then
// `length` bytes in all of the letter c.
std::string ChestBytes(std::int64_t length) {
  static int made = 0;
  std::string bytes("LUKS\xba\xbe\0\x02", 8);
  bytes.resize(168, '\0');
  bytes += "6d3c6a3e-0f5b-4d7e-9a51-" + std::to_string(100000000000 + ++made);
  bytes.resize(168 + 40, '\0');
  bytes.resize(static_cast<std::size_t>(length), 'c');
  return bytes;
}

std::int64_t LengthOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// A chest file of `length` bytes in a fresh directory, a kernel that shows
// nothing attached, and the recorders a grow talks to.
struct GrowFixture {
  explicit GrowFixture(std::int64_t length = 4 * kMiB) {
    tree.File("/work.chest", ChestBytes(length));
  }

  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  std::string path = tree("/work.chest");
  sys::Interrupt interrupt;
  FakeKeeper keeper;
  testing::RecordingRunner runner;
  sys::Owner owner = Owner();
  sys::Prefix prefix = kernel.prefix();
  Context context{owner, prefix, interrupt, keeper, runner};
  Lines progress;

  text::Result<GrowingChest> Found(std::int64_t size) {
    return MayGrow(path, OpenChestFile(path, ChestUse::kHold, owner), size, context);
  }
  text::Result<Grown> GrowIt(std::int64_t size, const FillMeter& meter = {}) {
    text::Result<GrowingChest> chest = Found(size);
    if (!chest) return text::Fail(chest.error());
    return Grow(
        *chest, size, kPassphrase, [this](std::string_view line) { progress.emplace_back(line); },
        meter, context);
  }
  // The keeper's calls, the open file shown as "Attach".
  [[nodiscard]] Lines Calls() const {
    Lines calls = keeper.calls;
    if (!calls.empty() && calls[0] == "Attach fd:" + path) calls[0] = "Attach";
    return calls;
  }
};

const std::string kAttach = "Attach";
const std::string kUnlock = "Unlock " + kLoop;
const std::string kMountIt = "Mount " + kClear + " 1000";
const std::string kGrowIt = "Grow " + kClear + " " + kMount;
const std::string kUnmount = "Unmount " + kClear;
const std::string kLock = "Lock " + kLoop;
const std::string kDetach = "Detach " + kLoop;

TEST(Grow, ExtendsTheFileFromItsEndThenGrowsTheFilesystemInsideAndClosesIt) {
  GrowFixture f;
  const std::string before = sys::ReadFile(f.path).value_or("");

  const text::Result<Grown> grown = f.GrowIt(7 * kMiB + 4096);

  ASSERT_TRUE(grown) << grown.error().message();
  EXPECT_EQ(grown->from, 4 * kMiB);
  const std::string after = sys::ReadFile(f.path).value_or("");
  ASSERT_EQ(static_cast<std::int64_t>(after.size()), 7 * kMiB + 4096);
  EXPECT_EQ(after.substr(0, before.size()), before);
  // Random bytes, not a hole: a run of zeros this long is no accident.
  EXPECT_EQ(after.find(std::string(64, '\0'), before.size()), std::string::npos);
  EXPECT_EQ(f.Calls(), (Lines{kAttach, kUnlock, kMountIt, kGrowIt, kUnmount, kLock, kDetach}));
  EXPECT_EQ(f.keeper.passphrases, Lines{std::string(kPassphrase)});
  EXPECT_EQ(f.progress, (Lines{"filling the new 3 MB of " + f.path + " with random bytes\u2026",
                               "growing the filesystem inside it\u2026"}));
}

// Until the filesystem grows, whatever fails or interrupts the grow undoes
// what the open did and cuts the file back: the chest is as it was.
TEST(Grow, UndoesEveryStepAndCutsTheFileBackUntilTheFilesystemGrows) {
  struct Case {
    std::string step;  // the keeper's step that fails, or during which SIGTERM comes
    bool signal;
    std::string said;  // the error's first words
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"Attach", false, "Attach failed", {kAttach}},
      {"Unlock", false, "Unlock failed", {kAttach, kUnlock, kDetach}},
      {"Mount", false, "Mount failed", {kAttach, kUnlock, kMountIt, kLock, kDetach}},
      {"Attach", true, "interrupted", {kAttach, kDetach}},
      {"Unlock", true, "interrupted", {kAttach, kUnlock, kLock, kDetach}},
      {"Mount", true, "interrupted", {kAttach, kUnlock, kMountIt, kUnmount, kLock, kDetach}},
  };
  for (const Case& c : cases) {
    GrowFixture f;
    const std::string before = sys::ReadFile(f.path).value_or("");
    if (c.signal) {
      f.keeper.on_call = [&](const std::string& call) {
        if (call.starts_with(c.step)) (void)::raise(SIGTERM);
      };
    } else {
      f.keeper.FailAt(c.step);
    }

    const text::Result<Grown> grown = f.GrowIt(6 * kMiB);

    EXPECT_EQ(Why(grown), c.said + "; nothing was grown, and " + f.path + " opens as before")
        << c.step;
    EXPECT_EQ(sys::ReadFile(f.path).value_or(""), before) << c.step;
    EXPECT_EQ(f.Calls(), c.calls) << c.step;
  }
}

// An interrupt between two pieces of the fill leaves the file as long as it
// was, and nothing is opened.
TEST(Grow, CutsTheFileBackWhenInterruptedInTheFill) {
  GrowFixture f;
  int pieces = 0;
  const text::Result<Grown> grown = f.GrowIt(40 * kMiB, [&](const FillProgress& p) {
    if (p.stage == FillProgress::Stage::kWriting && ++pieces == 3) (void)::raise(SIGINT);
  });
  EXPECT_EQ(Why(grown), "interrupted; nothing was grown, and " + f.path + " opens as before");
  EXPECT_EQ(pieces, 3);
  EXPECT_EQ(LengthOf(f.path), 4 * kMiB);
  EXPECT_TRUE(f.keeper.calls.empty());
}

// Grows the 4 MiB chest at path to 8 MiB under a file size limit of 5 MiB,
// so that a write of the fill fails with EFBIG; ends the process with 0 when
// the grow says so and the file is as long as it was.
[[noreturn]] void GrowBeyondTheLimit(GrowFixture& f) {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{5 * kMiB, 5 * kMiB};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const text::Result<Grown> grown = f.GrowIt(8 * kMiB);
  const bool ok = Why(grown) == "write " + f.path + ": file too large; nothing was grown, and " +
                                    f.path + " opens as before" &&
                  LengthOf(f.path) == 4 * kMiB && f.keeper.calls.empty();
  std::_Exit(ok ? 0 : 1);
}

TEST(Grow, CutsTheFileBackWhenTheFileSystemRefusesAWrite) {
  GrowFixture f;
  // The limit is set in a child so that the test process keeps its own.
  EXPECT_EXIT(GrowBeyondTheLimit(f), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(LengthOf(f.path), 4 * kMiB);
}

// Once the filesystem has begun to grow nothing is cut back: the chest is
// closed all the same, an interrupt waits until it is, and what failed says
// how to finish.
TEST(Grow, KeepsTheLongerFileOnceTheFilesystemBeganToGrow) {
  struct Case {
    std::string failing;  // the keeper's step that fails ("" for none)
    bool signal;          // SIGTERM comes while the filesystem grows
    std::string error;    // PATH stands for the chest's path
  };
  const std::vector<Case> cases = {
      {"Grow", false,
       "the filesystem inside PATH could not be grown: Grow failed; PATH is 6 MB long now and "
       "opens with the room it had: mavo-chest grow PATH --size 6M tries again"},
      {"Lock", false, "PATH has grown to 6 MB, but it would not close: Lock failed"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    GrowFixture f;
    if (!c.failing.empty()) f.keeper.FailAt(c.failing);
    // The volume stays unlocked when its lock fails, which makes that a
    // failure of the close.
    if (c.failing == "Lock") f.kernel.Dir("/sys/block/loop7/holders/dm-0");
    if (c.signal) {
      f.keeper.on_call = [](const std::string& call) {
        if (call.starts_with("Grow")) (void)::raise(SIGTERM);
      };
    }
    std::string error = c.error;
    for (std::size_t at; (at = error.find("PATH")) != std::string::npos;) {
      error.replace(at, 4, f.path);
    }

    const text::Result<Grown> grown = f.GrowIt(6 * kMiB);

    EXPECT_EQ(Why(grown), error) << c.failing;
    EXPECT_EQ(LengthOf(f.path), 6 * kMiB) << c.failing;
    EXPECT_EQ(f.Calls(), (Lines{kAttach, kUnlock, kMountIt, kGrowIt, kUnmount, kLock, kDetach}))
        << c.failing;
    EXPECT_EQ(f.interrupt.Signal(), c.signal ? SIGTERM : 0) << c.failing;
  }
}

// A grow cut short with no undo left the file longer than its filesystem:
// the same grow writes only the bytes still missing, after those there.
TEST(Grow, FillsOnlyWhatAGrowCutShortLeftMissing) {
  GrowFixture f(5 * kMiB);
  const std::string before = sys::ReadFile(f.path).value_or("");

  const text::Result<Grown> grown = f.GrowIt(8 * kMiB);

  ASSERT_TRUE(grown) << grown.error().message();
  EXPECT_EQ(grown->from, 5 * kMiB);
  const std::string after = sys::ReadFile(f.path).value_or("");
  ASSERT_EQ(static_cast<std::int64_t>(after.size()), 8 * kMiB);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(f.progress.front(), "filling the new 3 MB of " + f.path + " with random bytes\u2026");
}

// The file has its new size already: nothing is filled, and the filesystem
// grows or, when it fills the file already, there is nothing to grow. (The
// filesystem's sizes are read at the mount point, which here is a directory
// on the fixture's own file system: its size stays the same.)
TEST(Grow, FindsNothingToGrowWhenTheFilesystemFillsTheFileAlready) {
  GrowFixture f(6 * kMiB);
  f.kernel.Dir(kMount);
  const std::string before = sys::ReadFile(f.path).value_or("");

  const text::Result<Grown> grown = f.GrowIt(6 * kMiB);

  EXPECT_EQ(Why(grown),
            f.path + " is 6 MB already, and its filesystem fills it; nothing was grown");
  EXPECT_EQ(sys::ReadFile(f.path).value_or(""), before);
  EXPECT_EQ(f.Calls(), (Lines{kAttach, kUnlock, kMountIt, kGrowIt, kUnmount, kLock, kDetach}));
  EXPECT_EQ(f.progress, Lines{"growing the filesystem inside it\u2026"});
}

// What needs no passphrase is refused before one is asked: and the sizes
// allowed are larger than the file, or the file's own.
TEST(MayGrow, RefusesWhatCannotGrowBeforeAnyPassphrase) {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  tree.File("/work.chest", ChestBytes(4 * kMiB));
  tree.File("/open.chest", ChestBytes(4 * kMiB));
  tree.File("/plain.chest", std::string(4096, 'c'));
  tree.Dir("/dir.chest");
  kernel.File("/sys/block/loop3/loop/backing_file", tree("/open.chest") + "\n");
  kernel.File("/proc/self/mounts", "proc /proc proc rw 0 0\n");
  struct Case {
    std::string name;
    std::int64_t size;
    std::string refusal;  // PATH stands for the chest's path; "" for none
  };
  const std::vector<Case> cases = {
      {"/open.chest", 8 * kMiB, "PATH is open; close it first, then grow it"},
      {"/none.chest", 8 * kMiB, "there is no chest at PATH"},
      {"/dir.chest", 8 * kMiB, "PATH is not a chest: a chest is a regular file"},
      {"/plain.chest", 8 * kMiB, "PATH is not a chest: it holds no LUKS header"},
      {"/work.chest", 4 * kMiB - 1,
       "PATH is 4 MB already, and a chest never shrinks: name a larger size, or that size to "
       "finish a grow that was cut short"},
      {"/work.chest", std::int64_t{1} << 62,
       "there is room for * at " + tree.dir() + "; growing PATH to 4194304 TB needs *"},
      {"/work.chest", 4 * kMiB, ""},
      {"/work.chest", 4 * kMiB + 1, ""},
  };
  for (const Case& c : cases) {
    testing::RecordingRunner runner;
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    const sys::Owner owner = Owner();
    const sys::Prefix prefix = kernel.prefix();
    const std::string path = tree(c.name);
    std::string refusal = c.refusal;
    for (std::size_t at; (at = refusal.find("PATH")) != std::string::npos;) {
      refusal.replace(at, 4, path);
    }
    const text::Result<GrowingChest> found =
        MayGrow(path, OpenChestFile(path, ChestUse::kHold, owner), c.size,
                Context{owner, prefix, interrupt, keeper, runner});
    const std::string why = Why(found);
    if (refusal.find('*') == std::string::npos) {
      EXPECT_EQ(why, refusal) << c.name << " " << c.size;
    } else {
      const std::size_t star = refusal.find('*');
      const std::string rest = refusal.substr(star + 1);
      EXPECT_TRUE(why.starts_with(refusal.substr(0, star))) << why;
      EXPECT_TRUE(why.find(rest.substr(0, rest.find('*'))) != std::string::npos) << why;
    }
    if (found) {
      EXPECT_EQ(found->length, LengthOf(path)) << c.name;
    }
    // Nothing was written to any of them.
    if (c.name == "/work.chest") {
      EXPECT_EQ(LengthOf(path), 4 * kMiB);
    }
  }
}

// What cryptsetup 2.6's luksDump says of a chest's data, with the length
// given.
std::string DumpWithData(const std::string& length) {
  return "LUKS header information\n"
         "Version:       \t2\n"
         "\n"
         "Data segments:\n"
         "  0: crypt\n"
         "\toffset: 16777216 [bytes]\n"
         "\tlength: " +
         length +
         "\n"
         "\tcipher: aes-xts-plain64\n"
         "\tsector: 512 [bytes]\n"
         "\n"
         "Keyslots:\n"
         "  0: luks2\n"
         "\tKey:        512 bits\n"
         "\toffset: 32768 [bytes]\n"
         "\tlength: 258048 [bytes]\n";
}

TEST(DataSegmentIn, ReadsWhereTheVolumesDataLiesAndWhetherItReachesTheEnd) {
  struct Case {
    std::string dump;
    std::optional<DataSegment> want;
  };
  const std::vector<Case> cases = {
      {DumpWithData("(whole device)"), DataSegment{.offset = 16777216, .length = std::nullopt}},
      {DumpWithData("100663296 [bytes]"), DataSegment{.offset = 16777216, .length = 100663296}},
      // Only the first segment counts; the key slots' own offsets never do.
      {"Data segments:\n  0: crypt\n\toffset: 4194304 [bytes]\n\tlength: (whole device)\n"
       "  1: crypt\n\toffset: 8 [bytes]\n\tlength: 8 [bytes]\n",
       DataSegment{.offset = 4194304, .length = std::nullopt}},
      {"Keyslots:\n  0: luks2\n\toffset: 32768 [bytes]\n\tlength: 258048 [bytes]\n", std::nullopt},
      // LUKS1 says it otherwise; something unreadable says nothing.
      {"LUKS header information for x\nVersion:        1\nPayload offset: 4096\n", std::nullopt},
      {"Data segments:\n  0: crypt\n\toffset: lots [bytes]\n\tlength: (whole device)\n",
       std::nullopt},
      {"Data segments:\n  0: crypt\n\toffset: 16777216 [bytes]\n\tlength: some\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<DataSegment> got = DataSegmentIn(c.dump);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.dump;
    if (got) {
      EXPECT_EQ(got->offset, c.want->offset) << c.dump;
      EXPECT_EQ(got->length, c.want->length) << c.dump;
    }
  }
}

// What the header says of the volume: one whose length is fixed does not
// take a larger file's size, and btrfs grows no filesystem to less than
// 256 MB, which with the header's 16 MB makes 272 MB.
TEST(MayGrow, RefusesWhatTheVolumeOrBtrfsWouldNotTake) {
  struct Case {
    std::string length;
    std::int64_t size;
    std::string refusal;  // PATH stands for the chest's path
  };
  const std::vector<Case> cases = {
      {"(whole device)", 272 * kMiB - 1,
       "a chest grows to 272 MB at least: btrfs grows no filesystem to less than 256 MB"},
      {"(whole device)", 272 * kMiB, ""},
      {"100663296 [bytes]", 512 * kMiB,
       "PATH cannot grow: its volume is fixed at 96 MB, not to the end of its file"},
  };
  for (const Case& c : cases) {
    GrowFixture f;
    // Read once for the key slots, once for the volume.
    f.runner.Succeed(DumpWithData(c.length));
    f.runner.Succeed(DumpWithData(c.length));
    std::string refusal = c.refusal;
    if (const std::size_t at = refusal.find("PATH"); at != std::string::npos) {
      refusal.replace(at, 4, f.path);
    }
    EXPECT_EQ(Why(f.Found(c.size)), refusal) << c.size;
    EXPECT_EQ(f.runner.Lines().size(), 2U);
  }
}

TEST(TestUnlock, DerivesTheKeyOnTheFileItselfWithThePassphraseOnStandardInputAlone) {
  struct Case {
    keepers::Ran ran;
    std::string why;  // PATH stands for the chest's path
    int number;
  };
  const std::vector<Case> cases = {
      {{"", std::nullopt, 0, std::nullopt}, "", 0},
      {{"No key available with this passphrase.", text::Error("cryptsetup: No key available"), 2,
        std::nullopt},
       "the passphrase does not open PATH; nothing was grown",
       keepers::kWrongPassphrase},
      {{"Not enough available memory", text::Error("cryptsetup: Not enough available memory"), 1,
        std::nullopt},
       "the passphrase could not be checked: cryptsetup: Not enough available memory",
       0},
  };
  for (const Case& c : cases) {
    GrowFixture f;
    text::Result<GrowingChest> chest = f.Found(8 * kMiB);
    ASSERT_TRUE(chest);
    testing::RecordingRunner runner;
    runner.Answer(c.ran);
    const text::Result<void> opens =
        TestUnlock(*chest, kPassphrase, Context{f.owner, f.prefix, f.interrupt, f.keeper, runner});
    std::string why = c.why;
    if (const std::size_t at = why.find("PATH"); at != std::string::npos) {
      why.replace(at, 4, f.path);
    }
    EXPECT_EQ(Why(opens), why);
    if (!opens) {
      EXPECT_EQ(opens.error().number(), c.number) << why;
    }
    ASSERT_EQ(runner.calls.size(), 1U);
    EXPECT_EQ(runner.Lines(), Lines{"cryptsetup open --test-passphrase --key-file - /dev/fd/" +
                                    std::to_string(chest->file.get())});
    EXPECT_EQ(runner.calls[0].input, std::string(kPassphrase));
    EXPECT_EQ(runner.calls[0].deadline, keepers::kKeyStep);
    EXPECT_EQ(LengthOf(f.path), 4 * kMiB);
  }
}

// Root at work for a user grows only a chest the user may read and write,
// and the new bytes are the user's.
TEST(MayGrow, ForAUserTakesOnlyAChestTheUserMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "acts for another user";
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  ::chmod(tree.dir().c_str(), 0755);
  tree.File("/roots.chest", ChestBytes(4 * kMiB));
  ::chmod(tree("/roots.chest").c_str(), 0600);
  tree.File("/mine.chest", ChestBytes(4 * kMiB));
  ASSERT_EQ(::chown(tree("/mine.chest").c_str(), testing::kActedFor, testing::kActedFor), 0);
  ::chmod(tree("/mine.chest").c_str(), 0600);
  const sys::Owner user = testing::ActingForAUser();
  testing::RecordingRunner runner;
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  const sys::Prefix prefix = kernel.prefix();
  const Context context{user, prefix, interrupt, keeper, runner};
  const auto may_grow = [&](const std::string& path) {
    return MayGrow(path, OpenChestFile(path, ChestUse::kHold, user), 8 * kMiB, context);
  };

  EXPECT_EQ(Why(may_grow(tree("/roots.chest"))),
            "open " + tree("/roots.chest") + ": permission denied");

  text::Result<GrowingChest> mine = may_grow(tree("/mine.chest"));
  ASSERT_TRUE(mine) << mine.error().message();
  const text::Result<Grown> grown = Grow(
      *mine, 8 * kMiB, kPassphrase, [](std::string_view) {}, {}, context);
  ASSERT_TRUE(grown) << grown.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(tree("/mine.chest").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 * kMiB);
  EXPECT_EQ(st.st_uid, testing::kActedFor);
}

}  // namespace
}  // namespace mavo::chest
