#include "chest/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chest/lifecycle_steps.h"
#include "chest/open_refusals.h"
#include "keepers/desktop.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/held_chest.h"
#include "testing/recording_runner.h"
#include "testing/sysfs_devices.h"
#include "testing/why.h"

namespace mavo::chest {
namespace {

using testing::FakeKeeper;
using testing::ShowAttached;
using Lines = std::vector<std::string>;

// Root, making and opening chests for itself; the filesystem goes to uid 1000.
sys::Owner Owner() { return testing::ItselfAs(1000, "ann", true); }
// Bytes a terminal would never add or keep: a blank, a non-ASCII letter and a
// byte that is not UTF-8, and no line end.
constexpr std::string_view kPassphrase = "s3cret p\xc3\xa4ss \xff";

const std::string kLoop = FakeKeeper::kLoop;
const std::string kClear = FakeKeeper::kClear;
const std::string kMount = FakeKeeper::kMount;

// A chest path in a fresh directory, a kernel that shows nothing attached,
// and the recorders that a make talks to.
struct MakeFixture {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  std::string path = tree("/work.chest");
  sys::Interrupt interrupt;
  FakeKeeper keeper;
  testing::RecordingRunner runner;
  Lines progress;

  text::Result<MadeChest> MakeIt(std::int64_t size = kSmallestChest) {
    return Make(
        path, size, kPassphrase, [this](std::string_view line) { progress.emplace_back(line); }, {},
        Context{Owner(), kernel.prefix(), interrupt, keeper, runner});
  }
};

TEST(Make, FillsEncryptsFormatsAndClosesANewChest) {
  MakeFixture f;

  const text::Result<MadeChest> made = f.MakeIt();

  ASSERT_TRUE(made) << made.error().message();
  const Lines progress = {"filling " + f.path + " with random bytes\u2026",
                          "closing it with your passphrase\u2026",
                          "making the filesystem inside it\u2026"};
  EXPECT_EQ(f.progress, progress);
  // luksFormat, then a look at the key slot it wrote.
  ASSERT_EQ(f.runner.calls.size(), 2u);
  EXPECT_EQ(f.runner.calls[1].args.front(), "luksDump");
  const testing::Call& luks = f.runner.calls[0];
  EXPECT_EQ(luks.program, "cryptsetup");
  // cryptsetup is handed the file the make created, open, not its name.
  // Its key slot costs the same on every machine, whatever cryptsetup would
  // measure on this one.
  ASSERT_EQ(luks.args.size(), 15u);
  const Lines args = {"luksFormat",
                      "--type",
                      "luks2",
                      "--batch-mode",
                      "--pbkdf",
                      "argon2id",
                      "--pbkdf-memory",
                      "262144",
                      "--pbkdf-force-iterations",
                      "4",
                      "--pbkdf-parallel",
                      "4",
                      "--key-file",
                      "-"};
  EXPECT_EQ(Lines(luks.args.begin(), luks.args.end() - 1), args);
  EXPECT_TRUE(luks.args.back().starts_with("/dev/fd/")) << luks.args.back();
  ASSERT_TRUE(luks.input);
  EXPECT_EQ(*luks.input, kPassphrase);
  const Lines calls = {"Attach fd:" + f.path,
                       "Unlock " + kLoop,
                       "Format " + kClear + " 1000",
                       "Mount " + kClear + " 1000",
                       "Unmount " + kClear,
                       "Lock " + kLoop,
                       "Detach " + kLoop};
  EXPECT_EQ(f.keeper.calls, calls);
  EXPECT_EQ(f.keeper.passphrases, Lines{std::string(kPassphrase)});
  struct stat st {};
  ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSmallestChest);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// cryptsetup gives a key slot no more than half of the formatting machine's
// (free) memory: a chest made on a small board gets less than elsewhere, and
// the make says so before it goes on.
TEST(Make, SaysWhenThisMachineGaveTheKeySlotLessMemory) {
  const struct {
    std::int64_t memory_kib;
    Lines said;
  } cases[] = {
      {262144, {}},
      {75260,
       {"this machine could give the key slot only 73.4 MB of memory, not 256 MB: the chest "
        "opens anywhere, but a guess at its passphrase costs less; change its passphrase once on "
        "a machine with more memory to give it the full cost"}},
  };
  for (const auto& c : cases) {
    MakeFixture f;
    f.runner.Succeed();
    f.runner.Succeed("Keyslots:\n  0: luks2\n\tPBKDF:      argon2id\n\tMemory:     " +
                     std::to_string(c.memory_kib) + "\nTokens:\n");

    const text::Result<MadeChest> made = f.MakeIt();

    ASSERT_TRUE(made) << made.error().message();
    Lines progress = {"filling " + f.path + " with random bytes\u2026",
                      "closing it with your passphrase\u2026"};
    progress.insert(progress.end(), c.said.begin(), c.said.end());
    progress.emplace_back("making the filesystem inside it\u2026");
    EXPECT_EQ(f.progress, progress);
  }
}

TEST(Make, RefusesAnythingAlreadyAtThePathBeforeLookingAtTheSize) {
  MakeFixture f;
  f.tree.File("/file.chest", "old");
  f.tree.Dir("/dir.chest");
  f.tree.Link("/to-file.chest", f.tree("/file.chest"));
  f.tree.Link("/to-dir.chest", f.tree("/dir.chest"));
  for (const char* name : {"/file.chest", "/dir.chest", "/to-file.chest", "/to-dir.chest"}) {
    f.path = f.tree(name);
    for (const std::int64_t size : {kSmallestChest, std::int64_t{1}}) {
      const text::Result<MadeChest> made = f.MakeIt(size);
      ASSERT_FALSE(made) << name;
      EXPECT_EQ(made.error().message(),
                f.path + " is already there; a chest is never written over");
    }
  }
  EXPECT_EQ(sys::ReadFile(f.tree("/file.chest")).value(), "old");
  EXPECT_TRUE(f.progress.empty());
  EXPECT_TRUE(f.runner.calls.empty());
  EXPECT_TRUE(f.keeper.calls.empty());
}

TEST(Make, RefusesAChestTooSmallForItsFilesystem) {
  for (const std::int64_t size : {kSmallestChest - 1, std::int64_t{0}, std::int64_t{-1}}) {
    MakeFixture f;
    const text::Result<MadeChest> made = f.MakeIt(size);
    ASSERT_FALSE(made) << size;
    EXPECT_EQ(made.error().message(),
              "a chest smaller than 128 MB has no room for its own filesystem");
    EXPECT_FALSE(sys::Exists(f.path));
    EXPECT_TRUE(f.progress.empty());
    EXPECT_TRUE(f.keeper.calls.empty());
  }
}

TEST(Make, RefusesADanglingLinkAndLeavesItAlone) {
  MakeFixture f;
  f.tree.Link("/work.chest", f.tree("/nowhere"));

  const text::Result<MadeChest> made = f.MakeIt();

  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), f.path + " is already there; a chest is never written over");
  struct stat st {};
  ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(sys::Exists(f.tree("/nowhere")));
  EXPECT_TRUE(f.runner.calls.empty());
  EXPECT_TRUE(f.keeper.calls.empty());
}

// A make that fails at one of its steps: the fill, cryptsetup, the keeper's
// open or its close. It returns that step's error and undoes, the latest
// first, what the keeper did; every failure before the close removes the
// file and leaves nothing in its directory, while a failed close keeps the
// finished chest.
TEST(Make, UndoesWhatItDidWhenAStepFailsAndReturnsThatStepsError) {
  struct Case {
    std::string step;   // what fails: the fill, cryptsetup, or a keeper's step
    std::string error;  // PATH stands for the chest's path, here and in calls
    std::string cause;  // the cause the error keeps; empty: not looked at
    std::size_t said;   // lines of progress before the failure
    Lines calls;        // what the keeper was asked, the undo among it
    bool kept;          // the finished chest stays
  };
  const std::string attach = "Attach fd:PATH";
  const std::string unlock = "Unlock " + kLoop;
  const std::string format = "Format " + kClear + " 1000";
  const std::string mount = "Mount " + kClear + " 1000";
  const std::string lock = "Lock " + kLoop;
  const std::string detach = "Detach " + kLoop;
  const std::vector<Case> cases = {
      // The fill's open is the first to meet a missing directory, and makes
      // none.
      {"the fill", "open PATH: no such file or directory", "", 1, {}, false},
      {"cryptsetup",
       "the chest could not be closed: cryptsetup: Cannot format device.",
       "cryptsetup: Cannot format device.",
       2,
       {},
       false},
      {"Attach", "Attach failed", "", 3, {attach}, false},
      {"Unlock", "Unlock failed", "", 3, {attach, unlock, detach}, false},
      {"Format", "Format failed", "", 3, {attach, unlock, format, lock, detach}, false},
      {"Mount", "Mount failed", "", 3, {attach, unlock, format, mount, lock, detach}, false},
      // The close tries every step all the same.
      {"Lock",
       "Lock failed",
       "",
       3,
       {attach, unlock, format, mount, "Unmount " + kClear, lock, detach},
       true},
  };
  for (const Case& c : cases) {
    MakeFixture f;
    if (c.step == "the fill") {
      f.path = f.tree("/missing/work.chest");
    } else if (c.step == "cryptsetup") {
      f.runner.Refuse("Cannot format device.", "cryptsetup: Cannot format device.");
    } else {
      f.keeper.FailAt(c.step);
    }
    // The volume stays unlocked when its lock fails, which makes that a
    // failure of the close.
    if (c.step == "Lock") f.kernel.Dir("/sys/block/loop7/holders/dm-0");
    const auto with_path = [&](std::string text) {
      for (std::size_t at; (at = text.find("PATH")) != std::string::npos;) {
        text.replace(at, 4, f.path);
      }
      return text;
    };

    const text::Result<MadeChest> made = f.MakeIt();

    ASSERT_FALSE(made) << c.step;
    EXPECT_EQ(made.error().message(), with_path(c.error)) << c.step;
    if (!c.cause.empty()) {
      ASSERT_NE(made.error().cause(), nullptr) << c.step;
      EXPECT_EQ(made.error().cause()->message(), c.cause) << c.step;
    }
    EXPECT_EQ(f.progress.size(), c.said) << c.step;
    Lines calls;
    for (const std::string& call : c.calls) calls.push_back(with_path(call));
    EXPECT_EQ(f.keeper.calls, calls) << c.step;
    Lines left;
    for (const auto& entry : std::filesystem::directory_iterator(f.tree.dir())) {
      left.push_back(entry.path().filename());
    }
    if (c.kept) {
      EXPECT_EQ(left, Lines{"work.chest"}) << c.step;
      struct stat st {};
      ASSERT_EQ(::stat(f.path.c_str(), &st), 0) << c.step;
      EXPECT_EQ(st.st_size, kSmallestChest) << c.step;
    } else {
      EXPECT_EQ(left, Lines{}) << c.step;
    }
  }
}

// Someone who may write in the directory swaps the chest's name for a link to
// another file while cryptsetup runs: cryptsetup still writes to the file the
// make created, nothing reaches the other file, and the make fails without
// removing what now stands at the path.
TEST(Make, WorksOnTheFileItCreatedWhenItsNameIsSwappedForALink) {
  MakeFixture f;
  f.tree.File("/victim", "precious");
  const std::string moved = f.tree("/moved.chest");
  f.runner.on_run = [&](const testing::Call& call) {
    ASSERT_EQ(::rename(f.path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(f.tree("/victim").c_str(), f.path.c_str()), 0);
    // What cryptsetup does with the file it is given: it writes a header.
    const int fd = ::open(call.args.back().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << call.args.back();
    ASSERT_EQ(::write(fd, "LUKS", 4), 4);
    ::close(fd);
  };

  const text::Result<MadeChest> made = f.MakeIt();

  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            f.path +
                " was replaced by something else while the chest was being made; nothing "
                "was made");
  EXPECT_EQ(sys::ReadFile(f.tree("/victim")).value(), "precious");
  EXPECT_EQ(sys::ReadFile(moved).value().substr(0, 4), "LUKS");
  struct stat st {};
  ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(f.keeper.calls.empty());
}

// Someone who may write where the chest is made moves its directory away and
// puts a link to another directory in its place while cryptsetup runs, a
// directory that holds a file of the chest's name: the failed make removes
// the half-made chest where it was made, and nothing in the other directory.
TEST(Make, RemovesItsFileWhereItMadeItWhenTheDirectoryIsSwappedForALink) {
  MakeFixture f;
  f.tree.Dir("/books");
  f.tree.File("/elsewhere/work.chest", "precious");
  f.path = f.tree("/books/work.chest");
  f.runner.on_run = [&](const testing::Call& /*luksFormat*/) {
    ASSERT_EQ(::rename(f.tree("/books").c_str(), f.tree("/books.old").c_str()), 0);
    ASSERT_EQ(::symlink(f.tree("/elsewhere").c_str(), f.tree("/books").c_str()), 0);
  };
  f.runner.Refuse("Cannot format device.", "cryptsetup: Cannot format device.");

  const text::Result<MadeChest> made = f.MakeIt();

  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "the chest could not be closed: cryptsetup: Cannot format device.");
  EXPECT_FALSE(sys::Exists(f.tree("/books.old/work.chest"))) << "the half-made chest is gone";
  EXPECT_EQ(sys::ReadFile(f.tree("/elsewhere/work.chest")).value(), "precious");
}

// An interrupt during any step of a make: the fill stops, every step done is
// undone, the file goes, and the error says so.
TEST(Make, UndoesEverythingWhenInterruptedAtAnyStep) {
  struct Case {
    std::string step;  // the call during which the signal comes
    Lines calls;
  };
  const std::vector<Case> cases = {
      {"cryptsetup", {}},
      {"Attach", {"Attach", "Detach " + kLoop}},
      {"Unlock", {"Attach", "Unlock " + kLoop, "Lock " + kLoop, "Detach " + kLoop}},
      {"Format",
       {"Attach", "Unlock " + kLoop, "Format " + kClear + " 1000", "Lock " + kLoop,
        "Detach " + kLoop}},
      {"Mount",
       {"Attach", "Unlock " + kLoop, "Format " + kClear + " 1000", "Mount " + kClear + " 1000",
        "Unmount " + kClear, "Lock " + kLoop, "Detach " + kLoop}},
  };
  for (const Case& c : cases) {
    MakeFixture f;
    f.runner.on_run = [&](const testing::Call&) {
      if (c.step == "cryptsetup") (void)::raise(SIGTERM);
    };
    f.keeper.on_call = [&](const std::string& call) {
      if (call.starts_with(c.step)) (void)::raise(SIGTERM);
    };

    const text::Result<MadeChest> made = f.MakeIt();
    EXPECT_EQ(f.interrupt.Signal(), SIGTERM);

    ASSERT_FALSE(made) << c.step;
    EXPECT_EQ(made.error().message(), "interrupted; nothing was made") << c.step;
    EXPECT_FALSE(sys::Exists(f.path)) << c.step;
    Lines calls = f.keeper.calls;
    if (!calls.empty()) calls[0] = "Attach";
    EXPECT_EQ(calls, c.calls) << c.step;
  }
}

TEST(Make, StopsTheFillAtItsNextPieceWhenInterrupted) {
  MakeFixture f;
  std::int64_t pieces = 0;
  const text::Result<MadeChest> made = Make(
      f.path, std::int64_t{1} << 30, kPassphrase, [](std::string_view) {},
      [&](const FillProgress& progress) {
        if (progress.stage == FillProgress::Stage::kWriting && ++pieces == 3) {
          (void)::raise(SIGINT);
        }
      },
      Context{Owner(), f.kernel.prefix(), f.interrupt, f.keeper, f.runner});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "interrupted; nothing was made");
  EXPECT_EQ(pieces, 3);
  EXPECT_FALSE(sys::Exists(f.path));
  EXPECT_TRUE(f.runner.calls.empty());
}

// open, with the format flag, failing at each step in turn.
TEST(OpenSteps, UndoWhatWasDoneInReverseAndReturnTheFailingStepsError) {
  struct Case {
    std::string failing;
    Lines calls;
    Opened record;
  };
  testing::FixtureTree tree;
  tree.File("/work.chest", "");
  const std::string path = tree("/work.chest");
  const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string attach = "Attach fd:" + path;
  const testing::FixtureTree kernel;
  const std::vector<Case> cases = {
      {"Attach", {attach}, {path, "", "", ""}},
      {"Unlock", {attach, "Unlock " + kLoop, "Detach " + kLoop}, {path, kLoop, "", ""}},
      {"Format",
       {attach, "Unlock " + kLoop, "Format " + kClear + " 1000", "Lock " + kLoop,
        "Detach " + kLoop},
       {path, kLoop, kClear, ""}},
      {"Mount",
       {attach, "Unlock " + kLoop, "Format " + kClear + " 1000", "Mount " + kClear + " 1000",
        "Lock " + kLoop, "Detach " + kLoop},
       {path, kLoop, kClear, ""}},
  };
  for (const Case& c : cases) {
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    keeper.FailAt(c.failing);
    // The undo steps fail too; their errors must not replace the first one.
    keeper.FailAt("Lock");
    keeper.FailAt("Detach");
    const OpenResult result = open(path, file.get(), kPassphrase, keepers::Access::kReadWrite,
                                   keepers::FilesystemLayout::kMixed,
                                   Context{Owner(), kernel.prefix(), interrupt, keeper, runner});
    ASSERT_TRUE(result.error) << c.failing;
    EXPECT_EQ(result.error->message(), c.failing + " failed");
    EXPECT_EQ(keeper.calls, c.calls) << c.failing;
    EXPECT_EQ(result.opened, c.record) << c.failing;
  }
}

// The mixed layout below 1 GiB, btrfs's own from there on.
TEST(Make, LaysOutASmallChestsFilesystemMixed) {
  using keepers::FilesystemLayout;
  const std::pair<std::int64_t, FilesystemLayout> cases[] = {
      {kSmallestChest, FilesystemLayout::kMixed},
      {kMixedBelow - 1, FilesystemLayout::kMixed},
      {kMixedBelow, FilesystemLayout::kSeparate},
      {std::int64_t{4} << 30, FilesystemLayout::kSeparate},
  };
  for (const auto& [size, layout] : cases) EXPECT_EQ(LayoutFor(size), layout) << size;
  MakeFixture f;
  ASSERT_TRUE(f.MakeIt());
  EXPECT_EQ(f.keeper.layouts, std::vector<FilesystemLayout>{FilesystemLayout::kMixed});
}

TEST(OpenSteps, SkipsFormatWithoutALayout) {
  testing::FixtureTree tree;
  tree.File("/work.chest", "");
  const std::string path = tree("/work.chest");
  const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  const testing::FixtureTree kernel;
  testing::RecordingRunner runner;
  const OpenResult result =
      open(path, file.get(), kPassphrase, keepers::Access::kReadWrite, std::nullopt,
           Context{Owner(), kernel.prefix(), interrupt, keeper, runner});
  ASSERT_FALSE(result.error) << result.error->message();
  const Lines calls = {"Attach fd:" + path, "Unlock " + kLoop, "Mount " + kClear + " 1000"};
  EXPECT_EQ(keeper.calls, calls);
  EXPECT_EQ(result.opened, (Opened{path, kLoop, kClear, kMount}));
}

// Has the fixture kernel follow the keeper's steps that go through, on the
// loop device named loop (its clear device dm-0), the way the real kernel
// would; with lazy, a detach leaves the device shown, as the kernel does
// while udev still holds it.
void Follow(FakeKeeper& keeper, testing::FixtureTree& kernel, const std::string& loop,
            const std::string& path, bool lazy = false) {
  keeper.on_success = [&kernel, loop, path, lazy](const std::string& call) {
    const std::string dm = "/sys/block/" + loop + "/holders/dm-0";
    if (call.starts_with("Attach ")) ShowAttached(kernel, loop, path, false, "");
    if (call.starts_with("Unlock ")) ShowAttached(kernel, loop, path, true, "");
    if (call.starts_with("Mount ")) ShowAttached(kernel, loop, path, true, kMount);
    if (call.starts_with("Unmount ")) kernel.File("/proc/self/mounts", "proc /proc proc rw 0 0\n");
    if (call.starts_with("Lock ")) ::rmdir(kernel(dm).c_str());
    if (call.starts_with("Detach ") && !lazy) {
      ::unlink(kernel("/sys/block/" + loop + "/loop/backing_file").c_str());
    }
  };
}

// After the undo, the error says what the kernel shows: nothing, when the
// undo went through (or the kernel took a detach it finishes a moment later),
// or the highest of mount, unlocked device and loop device still there, and
// how to finish.
TEST(OpenSteps, SayWhatTheKernelStillShowsAfterTheUndo) {
  struct Case {
    std::string what;
    std::string failing;         // the forward step that fails, or none
    std::string interrupted_at;  // the step during which SIGINT comes, or none
    std::vector<std::string> undo_fails;
    bool lazy;
    std::string error;  // PATH stands for the chest's path
    bool half = false;  // the failing Unlock leaves the volume unlocked all the same
  };
  const std::string close_it = ": run mavo-chest close PATH";
  const std::vector<Case> cases = {
      {"undone", "Mount", "", {}, false, "Mount failed"},
      {"detach taken lazily", "Mount", "", {}, true, "Mount failed"},
      {"detach fails",
       "Mount",
       "",
       {"Detach"},
       false,
       "Mount failed; /dev/loop7 is still attached to PATH" + close_it},
      {"lock fails",
       "Mount",
       "",
       {"Lock"},
       true,
       "Mount failed; PATH is still unlocked as /dev/dm-0" + close_it},
      {"interrupted, undone", "", "Unlock", {}, false, "interrupted; nothing was opened"},
      {"unlock fails half way, undone", "Unlock", "", {}, false, "Unlock failed", true},
      {"unlock fails half way, lock fails",
       "Unlock",
       "",
       {"Lock"},
       true,
       "Unlock failed; PATH is still unlocked as /dev/dm-0" + close_it,
       true},
      {"interrupted, detach fails",
       "",
       "Unlock",
       {"Detach"},
       false,
       "interrupted; /dev/loop7 is still attached to PATH" + close_it},
      {"interrupted when mounted, unmount and lock fail",
       "",
       "Mount",
       {"Unmount", "Lock"},
       true,
       "interrupted; PATH is still open at " + kMount + close_it},
  };
  for (const Case& c : cases) {
    testing::FixtureTree tree;
    testing::FixtureTree kernel;
    kernel.Dir("/sys/block");
    kernel.File("/proc/self/mounts", "");
    tree.File("/work.chest", "");
    const std::string path = tree("/work.chest");
    const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FakeKeeper keeper;
    testing::RecordingRunner runner;
    Follow(keeper, kernel, "loop7", path, c.lazy);
    if (!c.failing.empty()) keeper.FailAt(c.failing);
    for (const std::string& step : c.undo_fails) keeper.FailAt(step);
    const sys::Interrupt interrupt;
    keeper.on_call = [&](const std::string& call) {
      if (!c.interrupted_at.empty() && call.starts_with(c.interrupted_at + " ")) {
        (void)::raise(SIGINT);
      }
      if (c.half && call.starts_with("Unlock ")) ShowAttached(kernel, "loop7", path, true, "");
    };

    const OpenResult result =
        open(path, file.get(), kPassphrase, keepers::Access::kReadWrite, std::nullopt,
             Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    std::string want = c.error;
    for (std::size_t at; (at = want.find("PATH")) != std::string::npos;) {
      want.replace(at, 4, path);
    }
    ASSERT_TRUE(result.error) << c.what;
    EXPECT_EQ(result.error->message(), want) << c.what;
    EXPECT_EQ(result.left.empty(), want == c.error) << c.what;
    // Also after an unlock that failed, when the kernel shows it went through.
    const bool locked =
        std::find(keeper.calls.begin(), keeper.calls.end(), "Lock " + kLoop) != keeper.calls.end();
    EXPECT_TRUE(locked) << c.what;
  }
}

// A make whose undo leaves the new file attached still removes it (the
// kernel goes on naming the removed file by its old name, so the close named
// in the line finds it) and says what is left instead of "nothing was made".
TEST(Make, SaysWhatTheUndoOfAnInterruptedMakeLeft) {
  MakeFixture f;
  f.kernel.Dir("/sys/block");
  f.kernel.File("/proc/self/mounts", "");
  Follow(f.keeper, f.kernel, "loop7", f.path);
  f.keeper.FailAt("Detach");
  f.keeper.on_call = [](const std::string& call) {
    if (call.starts_with("Unlock ")) (void)::raise(SIGINT);
  };

  const text::Result<MadeChest> made = f.MakeIt();

  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "interrupted; nothing was made, but /dev/loop7 is still "
            "attached to " +
                f.path + ": run mavo-chest close " + f.path);
  EXPECT_FALSE(sys::Exists(f.path));
}

// The desktop table: one of the disk service's steps forward has its
// client ended at its deadline, and the stand-in service goes on with the
// step and finishes it afterwards, by the second time the tool asks it about
// its jobs. What it did after all is what the kernel shows once it is done,
// and is undone as the undo does; a service still at it when the tool stops
// waiting is named in the error.
TEST(OpenSteps, UndoWhatTheDiskServiceFinishedAfterItsClientWasEnded) {
  const std::string still =
      "; the disk service was still at it 2 min later, and may yet finish it: mavo-chest "
      "status then shows what it left";
  const struct {
    const char* what;
    std::string overdue;  // the step whose client is ended
    bool finishes;        // whether the service finishes it while asked
    Lines steps;          // the client's steps, in order
    std::size_t questions;
    std::string error;
  } cases[] = {
      {"loop-setup",
       "loop-setup",
       true,
       {"loop-setup", "loop-delete"},
       2,
       "udisksctl did not finish within 2 min"},
      {"unlock",
       "unlock",
       true,
       {"loop-setup", "unlock", "lock", "loop-delete"},
       2,
       "udisksctl did not finish within 10 min"},
      {"mount",
       "mount",
       true,
       {"loop-setup", "unlock", "mount", "unmount", "lock", "loop-delete"},
       2,
       "udisksctl did not finish within 2 min"},
      {"unlock, the service still at it",
       "unlock",
       false,
       {"loop-setup", "unlock", "loop-delete"},
       240,
       "udisksctl did not finish within 10 min" + still},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    testing::FixtureTree kernel;
    kernel.Dir("/sys/block");
    kernel.File("/proc/self/mounts", "");
    tree.File("/work.chest", "");
    const std::string path = tree("/work.chest");
    const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    testing::RecordingRunner runner;
    keepers::desktop keeper(runner, kernel.prefix());
    const sys::Interrupt interrupt;
    keeper.service_poll = std::chrono::milliseconds(0);

    // What the service's step does to the kernel once it is done.
    const auto done = [&](const std::string& step) {
      if (step == "loop-setup") ShowAttached(kernel, "loop7", path, false, "");
      if (step == "unlock") ShowAttached(kernel, "loop7", path, true, "");
      if (step == "mount") ShowAttached(kernel, "loop7", path, true, "/media/ann/mavo");
      if (step == "unmount") kernel.File("/proc/self/mounts", "proc /proc proc rw 0 0\n");
      if (step == "lock") ::rmdir(kernel("/sys/block/loop7/holders/dm-0").c_str());
      if (step == "loop-delete") ::unlink(kernel("/sys/block/loop7/loop/backing_file").c_str());
    };
    const std::map<std::string, std::string> said = {
        {"loop-setup", "Mapped file /dev/fd/5 as /dev/loop7."},
        {"unlock", "Unlocked /dev/loop7 as /dev/dm-0."},
        {"mount", "Mounted /dev/dm-0 at /media/ann/mavo"},
    };
    const std::string object = c.overdue == "unlock"  ? keepers::objectPath("/dev/loop7")
                               : c.overdue == "mount" ? keepers::objectPath("/dev/dm-0")
                                                      : "";
    const std::string job =
        "node /org/freedesktop/UDisks2/jobs {\n  node /org/freedesktop/UDisks2/jobs/3 {\n"
        "        readonly s Operation = '" +
        c.overdue + "';\n        readonly ao Objects = [" +
        (object.empty() ? "" : "'" + object + "'") +
        "];\n        readonly u StartedByUID = " + std::to_string(::getuid()) + ";\n  };\n};";
    bool at_work = false;
    int asked = 0;
    runner.on_run = [&](const testing::Call& call) {
      if (call.program == "gdbus") {
        if (at_work && c.finishes && ++asked == 2) {
          done(c.overdue);
          at_work = false;
        }
        runner.Succeed(at_work ? job : "node /org/freedesktop/UDisks2/jobs {\n};");
        return;
      }
      const std::string& step = call.args.at(0);
      if (step == c.overdue) {
        at_work = true;
        runner.Answer({"",
                       text::Error(keepers::Overdue("udisksctl", call.deadline), keepers::kOverdue),
                       std::nullopt, std::nullopt});
        return;
      }
      done(step);
      runner.Succeed(said.contains(step) ? said.at(step) : "");
    };

    const OpenResult result =
        open(path, file.get(), kPassphrase, keepers::Access::kReadWrite, std::nullopt,
             Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    ASSERT_TRUE(result.error) << c.what;
    EXPECT_EQ(result.error->message(), c.error) << c.what;
    EXPECT_EQ(result.left, "") << c.what;
    Lines steps;
    std::size_t questions = 0;
    for (const testing::Call& call : runner.calls) {
      if (call.program == "gdbus") {
        ++questions;
      } else {
        steps.push_back(call.args.at(0));
      }
    }
    EXPECT_EQ(steps, c.steps) << c.what;
    EXPECT_EQ(questions, c.questions) << c.what;
  }
}

TEST(Open, OpensAClosedChestWithoutFormattingIt) {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  tree.File("/work.chest", "");
  const sys::Fd file(::open(tree("/work.chest").c_str(), O_RDONLY | O_CLOEXEC));
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;

  const OpenResult result =
      Open(tree("/work.chest"), file.get(), kPassphrase, keepers::Access::kReadWrite,
           Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(result.opened, (Opened{tree("/work.chest"), kLoop, kClear, kMount}));
  EXPECT_EQ(keeper.calls.size(), 3u);
  EXPECT_EQ(keeper.passphrases, Lines{std::string(kPassphrase)});
}

// An unlock that the keeper says the kernel ended for want of memory says
// so, not "signal: killed"; any other failed unlock keeps its own error,
// whatever the machine's count of such ends does meanwhile: a wrong
// passphrase stays a wrong passphrase while another group's process is
// killed.
TEST(Open, SaysTheMachineRanOutOfMemoryWhenTheKeeperSaysTheKernelEndedTheUnlock) {
  const struct {
    const char* what;
    int number;
    bool others_killed;
  } cases[] = {
      {"ended for want of memory", keepers::kOutOfMemory, false},
      {"a wrong passphrase while another group's process is killed", keepers::kWrongPassphrase,
       true},
      {"another failure while another group's process is killed", 0, true},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    testing::FixtureTree kernel;
    tree.File("/work.chest", "");
    const sys::Fd file(::open(tree("/work.chest").c_str(), O_RDONLY | O_CLOEXEC));
    kernel.File("/proc/vmstat", "pgfault 10\noom_kill 4\n");
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    keeper.FailAt("Unlock", c.number);
    keeper.on_call = [&](const std::string& call) {
      if (c.others_killed && call.starts_with("Unlock ")) {
        kernel.File("/proc/vmstat", "pgfault 10\noom_kill 5\n");
      }
    };

    const OpenResult result =
        Open(tree("/work.chest"), file.get(), kPassphrase, keepers::Access::kReadWrite,
             Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    ASSERT_TRUE(result.error) << c.what;
    const std::string path = tree("/work.chest");
    std::string want = "Unlock failed";
    if (c.number == keepers::kOutOfMemory) {
      want = "this machine ran out of memory while unlocking ";
      want += path;
      want +=
          ", and the kernel ended the unlock; the books in it are safe: close other programs and "
          "try again, or open it once on a machine with more memory and change its passphrase "
          "there (mavo-chest passphrase ";
      want += path;
      want += "), and it will unlock in 272 MB";
    }
    EXPECT_EQ(result.error->message(), want) << c.what;
    if (c.number == keepers::kWrongPassphrase) {
      EXPECT_EQ(result.error->number(), keepers::kWrongPassphrase) << c.what;
    }
    EXPECT_EQ(keeper.calls, (Lines{"Attach fd:" + path, "Unlock " + kLoop, "Detach " + kLoop}))
        << c.what;
  }
}

TEST(Open, RefusesAChestThatIsOpenAlreadyAndSaysWhere) {
  struct Case {
    bool unlocked;
    std::string mount;
    std::string said;  // after the path
  };
  // The last mount point holds an escape sequence, which the mount table
  // keeps as it is: the message shows it quoted. One not mounted says what
  // the kernel holds and how to end it.
  for (const Case& c :
       {Case{false, "",
             " is already open, attached to /dev/loop3 but locked: run mavo-chest close "},
        Case{true, "",
             " is already open, unlocked on /dev/dm-0 but mounted nowhere: run "
             "mavo-chest close "},
        Case{true, "/mnt/work", " is already open at /mnt/work"},
        Case{true, "/mnt/\x1b[2J", R"( is already open at "/mnt/\x1b[2J")"}}) {
    testing::FixtureTree tree;
    testing::FixtureTree kernel;
    const std::string path = tree("/work.chest");
    tree.File("/work.chest", "");
    const sys::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ShowAttached(kernel, "loop3", path, c.unlocked, c.mount);
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;

    const OpenResult result = Open(path, file.get(), kPassphrase, keepers::Access::kReadWrite,
                                   Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    ASSERT_TRUE(result.error);
    std::string want = path;
    want += c.said;
    if (c.mount.empty()) want += path;
    EXPECT_EQ(result.error->message(), want);
    EXPECT_EQ(result.opened.Loop, "/dev/loop3");
    EXPECT_EQ(result.opened.Mount, c.mount);
    EXPECT_TRUE(keeper.calls.empty());
  }
}

TEST(Close, ClosesTheDevicesTheKernelShows) {
  testing::FixtureTree kernel;
  ShowAttached(kernel, "loop3", "/home/ann/work.chest", true, "/mnt/work");
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;
  Follow(keeper, kernel, "loop3", "/home/ann/work.chest");

  const text::Result<void> closed =
      Close("/home/ann/work.chest", Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

  ASSERT_TRUE(closed) << closed.error().message();
  const Lines calls = {"Unmount /dev/dm-0", "Lock /dev/loop3", "Detach /dev/loop3"};
  EXPECT_EQ(keeper.calls, calls);
}

TEST(Close, RefusesAChestThatIsNotOpen) {
  testing::FixtureTree kernel;
  ShowAttached(kernel, "loop3", "/home/ann/other.chest", true, "/mnt/other");
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;

  const text::Result<void> closed =
      Close("/home/ann/work.chest", Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "/home/ann/work.chest is not open");
  EXPECT_TRUE(keeper.calls.empty());
}

// A close names what is left by the kernel's names, the backing file's among
// them, and whoever named the file or the mount point chose their bytes: a
// line feed must not start a line of its own, nor an escape sequence reach
// the terminal. The close to run has the file as one word for the shell.
TEST(Close, ShowsTheKernelsNamesInWhatIsLeftQuotedWhenTheyWouldNotPrintPlainly) {
  struct Case {
    std::string file;
    std::string shown_file;
    std::string mount;  // as the mount table writes it
    std::string shown_mount;
    Lines failing;
    std::string said;  // what is left, with SHOWN for the shown file
    std::string word;  // the file in the close command
  };
  const std::vector<Case> cases = {
      {"/tmp/x\nnothing is open.",
       R"("/tmp/x\nnothing is open.")",
       "/mnt/\x1b]0;owned\a",
       R"("/mnt/\x1b]0;owned\a")",
       {"Unmount", "Lock", "Detach"},
       "Unmount failed; SHOWN is still open at MOUNT",
       R"($'/tmp/x\nnothing is open.')"},
      // The mount table writes a line feed as \012; it is undone on reading.
      {"/home/ann/work.chest",
       "/home/ann/work.chest",
       R"(/mnt/a\012/etc)",
       R"("/mnt/a\n/etc")",
       {"Unmount", "Lock", "Detach"},
       "Unmount failed; SHOWN is still open at MOUNT",
       "/home/ann/work.chest"},
      {"/tmp/\x1b[2J\xff.chest",
       R"("/tmp/\x1b[2J\xff.chest")",
       "",
       "",
       {"Lock", "Detach"},
       "Lock failed; SHOWN is still unlocked as /dev/dm-0",
       R"($'/tmp/\x1b[2J\xff.chest')"},
      {"/tmp/\u202e.chest",
       R"("/tmp/\u202e.chest")",
       "",
       "",
       {"Detach"},
       "Detach failed; /dev/loop3 is still attached to SHOWN",
       R"($'/tmp/\xe2\x80\xae.chest')"},
      {"/home/ann/my books.chest",
       "/home/ann/my books.chest",
       "",
       "",
       {"Detach"},
       "Detach failed; /dev/loop3 is still attached to SHOWN",
       "'/home/ann/my books.chest'"},
      {"/home/zo\u00eb/b\u00fccher.chest",
       "/home/zo\u00eb/b\u00fccher.chest",
       "",
       "",
       {"Detach"},
       "Detach failed; /dev/loop3 is still attached to SHOWN",
       "/home/zo\u00eb/b\u00fccher.chest"},
  };
  for (const Case& c : cases) {
    testing::FixtureTree kernel;
    ShowAttached(kernel, "loop3", c.file, true, c.mount);
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    Follow(keeper, kernel, "loop3", c.file);
    for (const std::string& step : c.failing) keeper.FailAt(step);

    const text::Result<void> closed =
        Close(c.file, Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    ASSERT_FALSE(closed) << c.shown_file;
    std::string want = c.said + ": run mavo-chest close " + c.word;
    for (std::size_t at; (at = want.find("SHOWN")) != std::string::npos;) {
      want.replace(at, 5, c.shown_file);
    }
    if (const std::size_t at = want.find("MOUNT"); at != std::string::npos) {
      want.replace(at, 5, c.shown_mount);
    }
    EXPECT_EQ(closed.error().message(), want);
  }
}

TEST(CloseUp, TriesEveryStepAndReturnsTheFirstError) {
  struct Case {
    Opened record;
    std::vector<std::string> failing;
    Lines calls;
    std::string error;  // empty: none
  };
  const std::string path = "/home/ann/work.chest";
  const Lines all = {"Unmount /dev/dm-0", "Lock /dev/loop3", "Detach /dev/loop3"};
  const Lines no_unmount = {"Lock /dev/loop3", "Detach /dev/loop3"};
  const Opened open_chest{path, "/dev/loop3", "/dev/dm-0", "/mnt/work"};
  const Opened unlocked{path, "/dev/loop3", "/dev/dm-0", ""};
  const Opened attached{path, "/dev/loop3", "", ""};
  // What is left is said after the first error.
  const std::string close_it = ": run mavo-chest close " + path;
  const std::vector<Case> cases = {
      {open_chest, {}, all, ""},
      {open_chest,
       {"Unmount", "Lock", "Detach"},
       all,
       "Unmount failed; " + path + " is still open at /mnt/work" + close_it},
      {open_chest,
       {"Lock", "Detach"},
       all,
       "Lock failed; " + path + " is still unlocked as /dev/dm-0" + close_it},
      {open_chest,
       {"Detach"},
       all,
       "Detach failed; /dev/loop3 is still attached to " + path + close_it},
      // Unlocked but not mounted: the unmount is still tried, and its error
      // does not count while the kernel shows the clear device mounted
      // nowhere, as the chest ends up closed.
      {unlocked, {"Unmount"}, all, ""},
      // A mount point without a clear device still unmounts (the clear text
      // is then empty).
      {{path, "/dev/loop3", "", "/mnt/work"},
       {},
       {"Unmount ", "Lock /dev/loop3", "Detach /dev/loop3"},
       ""},
      // Only attached: no unmount, with no clear device to give it, and a
      // lock that fails on the nothing unlocked there counts for nothing.
      {attached, {}, no_unmount, ""},
      {attached, {"Lock"}, no_unmount, ""},
      {attached,
       {"Lock", "Detach"},
       no_unmount,
       "Detach failed; /dev/loop3 is still attached to " + path + close_it},
  };
  for (const Case& c : cases) {
    // The kernel still shows the chest on its loop device, mounted where the
    // record says, so a failed detach or unmount is a real one.
    testing::FixtureTree kernel;
    ShowAttached(kernel, "loop3", path, !c.record.Mount.empty(), c.record.Mount);
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    Follow(keeper, kernel, "loop3", path);
    for (const std::string& step : c.failing) keeper.FailAt(step);

    const text::Result<void> closed = closeUp(
        c.record, std::nullopt, Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    EXPECT_EQ(keeper.calls, c.calls) << c.error;
    if (c.error.empty()) {
      EXPECT_TRUE(closed) << closed.error().message();
    } else {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message(), c.error);
    }
  }
}

// A busy filesystem: the failed unmount names who keeps it busy, as /proc
// shows them, so that the user knows what to end before closing again.
TEST(CloseUp, NamesTheProcessesThatKeepABusyFilesystemMounted) {
  const std::string path = "/home/ann/work.chest";
  testing::FixtureTree kernel;
  ShowAttached(kernel, "loop3", path, true, "/mnt/work");
  kernel.File("/proc/812/comm", "bash\n");
  kernel.Link("/proc/812/cwd", "/mnt/work/2026");
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;
  Follow(keeper, kernel, "loop3", path);
  keeper.FailAt("Unmount");
  keeper.FailAt("Lock");
  keeper.FailAt("Detach");

  const text::Result<void> closed =
      closeUp({path, "/dev/loop3", "/dev/dm-0", "/mnt/work"}, std::nullopt,
              Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(),
            "Unmount failed; in use: bash (pid 812) works in it; " + path +
                " is still open at /mnt/work: run mavo-chest close " + path);
}

TEST(CloseUp, CountsAFailedDetachOnlyWhileTheKernelStillShowsTheChestOnThatLoopDevice) {
  struct Case {
    std::string what;
    std::string loop;  // the loop device the kernel shows, or none
    std::string path;  // its backing file
    bool fails;
  };
  const std::string path = "/home/ann/work.chest";
  const std::vector<Case> cases = {
      {"still attached", "loop3", path, true},
      {"already freed", "", "", false},
      {"loop device taken by another file", "loop3", "/home/ann/other.chest", false},
      {"chest on another loop device", "loop4", path, false},
      {"deleted chest still attached", "loop3", path + " (deleted)", true},
  };
  const std::string detach_failed =
      "Detach failed; /dev/loop3 is still attached to " + path + ": run mavo-chest close " + path;
  for (const Case& c : cases) {
    testing::FixtureTree kernel;
    kernel.Dir("/sys/block");
    if (!c.loop.empty()) ShowAttached(kernel, c.loop, c.path, false, "");
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    keeper.FailAt("Detach");

    const text::Result<void> closed =
        closeUp({path, "/dev/loop3", "/dev/dm-0", ""}, std::nullopt,
                Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

    EXPECT_EQ(keeper.calls.size(), 3u) << c.what;
    if (c.fails) {
      ASSERT_FALSE(closed) << c.what;
      EXPECT_EQ(closed.error().message(), detach_failed);
    } else {
      EXPECT_TRUE(closed) << c.what;
    }
  }
}

// The kernel names a backing file by its resolved path; a make given a path
// through a symbolic link must still see its own chest there.
TEST(CloseUp, KnowsTheChestOnItsLoopDeviceByTheFileNotOnlyByItsName) {
  testing::FixtureTree tree;
  tree.File("/real/work.chest", "");
  tree.Link("/via", tree("/real"));
  testing::FixtureTree kernel;
  ShowAttached(kernel, "loop3", tree("/real/work.chest"), false, "");
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;
  keeper.FailAt("Detach");

  const text::Result<void> closed =
      closeUp({tree("/via/work.chest"), "/dev/loop3", "", ""}, sys::IdOf(tree("/via/work.chest")),
              Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

  ASSERT_FALSE(closed);
  const std::string via = tree("/via/work.chest");
  EXPECT_EQ(closed.error().message(), "Detach failed; /dev/loop3 is still attached to " + via +
                                          ": run mavo-chest close " + via);
}

// A close whose steps all went through, while the kernel still shows the
// chest (a step that did not do what it said), says so all the same.
TEST(CloseUp, SaysWhatTheKernelStillShowsEvenWhenEveryStepWentThrough) {
  testing::FixtureTree kernel;
  const std::string path = "/home/ann/work.chest";
  ShowAttached(kernel, "loop3", path, true, "/mnt/work");
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;

  const text::Result<void> closed =
      closeUp({path, "/dev/loop3", "/dev/dm-0", "/mnt/work"}, std::nullopt,
              Context{Owner(), kernel.prefix(), interrupt, keeper, runner});

  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(),
            path + " is still open at /mnt/work: run mavo-chest close " + path);
}

// Root running for a user (granted through sudo) does with the chest file
// only what that user may do: a tree whose /mine is the user's and whose
// /roots the user may enter but not write, with a chest of root's in it.
class ForAUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act for another user";
    ::chmod(tree_.dir().c_str(), 0755);
    tree_.Dir("/mine");
    ASSERT_EQ(::chown(tree_("/mine").c_str(), testing::kActedFor, testing::kActedFor), 0);
    tree_.File("/mine/work.chest", "LUKS\xba\xbe");
    ASSERT_EQ(::chown(tree_("/mine/work.chest").c_str(), testing::kActedFor, testing::kActedFor),
              0);
    tree_.File("/roots/work.chest", "");
    ::chmod(tree_("/roots/work.chest").c_str(), 0600);
  }

  testing::FixtureTree tree_;
  testing::FixtureTree kernel_;
  sys::Interrupt interrupt_;
  FakeKeeper keeper_;
  testing::RecordingRunner runner_;
  const sys::Owner acting_ = testing::ActingForAUser();
};

TEST_F(ForAUser, MakesTheChestAsTheUsersOwnAndOnlyWhereTheUserMayWrite) {
  testing::RecordingRunner runner;
  const auto make = [&](const std::string& path) {
    return Make(
        path, kSmallestChest, kPassphrase, [](std::string_view) {}, {},
        Context{acting_, kernel_.prefix(), interrupt_, keeper_, runner_});
  };
  const text::Result<MadeChest> refused = make(tree_("/roots/new.chest"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + tree_("/roots/new.chest") + ": permission denied");
  EXPECT_FALSE(sys::Exists(tree_("/roots/new.chest")));
  EXPECT_TRUE(keeper_.calls.empty());

  const text::Result<MadeChest> made = make(tree_("/mine/new.chest"));
  ASSERT_TRUE(made) << made.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(tree_("/mine/new.chest").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kActedFor);
  EXPECT_EQ(st.st_gid, testing::kActedFor);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

TEST_F(ForAUser, OpensOnlyAChestTheUserMayReadAndWrite) {
  const Context context{acting_, kernel_.prefix(), interrupt_, keeper_, runner_};
  const text::Result<ChestToOpen> refused =
      MayOpen(tree_("/roots/work.chest"), testing::HeldChest(tree_("/roots/work.chest"), acting_),
              keepers::Access::kReadWrite, context);
  EXPECT_EQ(testing::Why(refused), "open " + tree_("/roots/work.chest") + ": permission denied");
  EXPECT_TRUE(runner_.calls.empty());

  const text::Result<ChestToOpen> file =
      MayOpen(tree_("/mine/work.chest"), testing::HeldChest(tree_("/mine/work.chest"), acting_),
              keepers::Access::kReadWrite, context);
  ASSERT_TRUE(file) << file.error().message();
  // Opened for reading and writing, as the user.
  EXPECT_EQ(::fcntl(file->file.get(), F_GETFL) & O_ACCMODE, O_RDWR);
  const OpenResult opened = Open(tree_("/mine/work.chest"), file->file.get(), kPassphrase,
                                 keepers::Access::kReadWrite, context);
  ASSERT_FALSE(opened.error) << opened.error->message();
  EXPECT_EQ(keeper_.calls.size(), 3U);
}

// A loop device that something else attached to a file the user may not
// open is not the user's to take down, whatever path names it.
TEST_F(ForAUser, ClosesOnlyAChestTheUserMayReadAndWrite) {
  for (const std::string& path : {tree_("/roots/work.chest"), tree_("/mine/work.chest")}) {
    ShowAttached(kernel_, "loop3", path, true, "/mnt/work");
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    Follow(keeper, kernel_, "loop3", path);
    const text::Result<void> closed =
        Close(path, Context{acting_, kernel_.prefix(), interrupt, keeper, runner});
    if (path == tree_("/roots/work.chest")) {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message(), "open " + path + ": permission denied");
      EXPECT_TRUE(keeper.calls.empty());
    } else {
      ASSERT_TRUE(closed) << closed.error().message();
      EXPECT_EQ(keeper.calls.front(), "Unmount /dev/dm-0");
    }
  }
}

// A chest the kernel holds read-only the user may close with read rights
// alone, as the user may open it so; one it holds for writing, only with
// write rights too.
TEST_F(ForAUser, ClosesAReadOnlyChestTheUserMayOnlyRead) {
  const std::string path = tree_("/roots/readable.chest");
  tree_.File("/roots/readable.chest", "");
  ::chmod(path.c_str(), 0644);
  for (const bool read_only : {true, false}) {
    ShowAttached(kernel_, "loop3", path, true, "/mnt/work");
    kernel_.File("/sys/block/loop3/ro", read_only ? "1\n" : "0\n");
    FakeKeeper keeper;
    Follow(keeper, kernel_, "loop3", path);
    const text::Result<void> closed =
        Close(path, Context{acting_, kernel_.prefix(), interrupt_, keeper, runner_});
    if (read_only) {
      ASSERT_TRUE(closed) << closed.error().message();
      EXPECT_EQ(keeper.calls.front(), "Unmount /dev/dm-0");
    } else {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().message(), "open " + path + ": permission denied");
      EXPECT_TRUE(keeper.calls.empty());
    }
  }
}

// Root attached a file of its own and removed it; the kernel still holds
// it, under its old name. The user's new file of that name is not it.
TEST_F(ForAUser, LeavesAloneADeviceWhoseFileWasRemovedThoughItsNameIsTheUsersNow) {
  const std::string path = tree_("/mine/work.chest");
  ShowAttached(kernel_, "loop3", path + " (deleted)", true, "/mnt/work");

  const text::Result<void> closed =
      Close(path, Context{acting_, kernel_.prefix(), interrupt_, keeper_, runner_});

  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), path + " is not open");
  EXPECT_TRUE(keeper_.calls.empty());
}

}  // namespace
}  // namespace mavo::chest
