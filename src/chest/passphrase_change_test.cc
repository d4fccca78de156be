#include "chest/passphrase_change.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "keepers/deadlines.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "sys/spawn.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"

namespace mavo::chest {
namespace {

using Lines = std::vector<std::string>;

// Bytes a terminal would never give: an inner line feed, a byte that is not
// UTF-8, a blank at the end.
constexpr std::string_view kCurrent = "old p\xc3\xa4ss\nphrase ";
// Ends in two line feeds and a blank, so a trim or a read that stops at a line end anywhere on the
// way would show when the bytes are compared.
constexpr std::string_view kFresh = "new \xff phrase\n\n ";

// A change whose every line is a fault of the test's making.
void Unsaid(std::string_view line) { ADD_FAILURE() << "said: " << line; }

keepers::Ran Exited(int code, const std::string& output) {
  return {output, text::Error("cryptsetup: " + output), code, std::nullopt};
}

// A chest file in a fresh directory and a kernel that shows nothing attached.
struct Fixture {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  std::string path = tree("/box.chest");
  testing::RecordingRunner runner;
  sys::Interrupt interrupt;
  testing::FakeKeeper keeper;
  sys::Owner owner = testing::ItselfAs(::geteuid());
  sys::Prefix prefix = kernel.prefix();
  Context context{owner, prefix, interrupt, keeper, runner};

  // The content hardly matters to these tests, since whether the file counts as LUKS is decided by
  // the runner's answer to isLuks. With no answer queued the runner reports success.
  Fixture() { tree.File("/box.chest", "LUKS\xba\xbe"); }

  text::Result<ClosedChest> Found(const std::string& at) {
    return ClosedChestAt(at, "change its passphrase", context);
  }
};

TEST(ClosedChestAt, RefusesWhatCannotHaveItsPassphraseChanged) {
  struct Case {
    const char* what;
    std::string at;  // under the fixture's tree
    // What the chest file begins with, in place of a LUKS header's magic.
    std::optional<std::string> content;
    bool no_cryptsetup = false;
    bool attached = false;
    std::string error;  // {chest} stands for the path
    Lines calls;
    std::optional<keepers::Ran> dump_answer = {};  // what luksDump answers, when asked
  };
  const std::vector<Case> cases = {
      {"missing", "/none.chest", {}, false, false, "there is no chest at {chest}", {}},
      {"in a missing directory",
       "/none/box.chest",
       {},
       false,
       false,
       "there is no chest at {chest}",
       {}},
      {"a directory",
       "/dir",
       {},
       false,
       false,
       "{chest} is not a chest: a chest is a regular file",
       {}},
      // As open answers it: by the magic a LUKS header begins with.
      {"no LUKS header",
       "/box.chest",
       std::string(4096, 'c'),
       false,
       false,
       "{chest} is not a chest: it holds no LUKS header",
       {}},
      {"no cryptsetup",
       "/box.chest",
       {},
       true,
       false,
       "cryptsetup: exec: \"cryptsetup\": executable file not found in $PATH",
       {}},
      {"open",
       "/box.chest",
       {},
       false,
       true,
       "{chest} is open; close it first, then change its passphrase",
       {}},
      // What a change keeps or empties rests on the key slots and marks it
      // lists.
      {"key slots that cannot be listed",
       "/box.chest",
       {},
       false,
       false,
       "the key slots of {chest} could not be read: cryptsetup: Device /dev/fd/5 is busy.",
       {"cryptsetup luksDump /dev/fd/N"},
       Exited(5, "Device /dev/fd/5 is busy.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.tree.Dir("/dir");
    const std::string at = f.tree(c.at);
    if (c.content) f.tree.File(c.at, *c.content);
    if (c.no_cryptsetup) f.runner.missing = {"cryptsetup"};
    if (c.dump_answer) f.runner.Answer(*c.dump_answer);
    if (c.attached) f.kernel.File("/sys/block/loop3/loop/backing_file", at + "\n");

    const text::Result<ClosedChest> found = f.Found(at);

    ASSERT_FALSE(found);
    std::string want = c.error;
    if (const std::size_t p = want.find("{chest}"); p != std::string::npos) want.replace(p, 7, at);
    EXPECT_EQ(found.error().message(), want);
    Lines calls;
    for (const std::string& line : f.runner.Lines()) {
      calls.push_back(line.substr(0, line.rfind(' ')) + " /dev/fd/N");
    }
    EXPECT_EQ(calls, c.calls);
  }
}

// A chest whose key slots need more memory than this machine has cannot have
// its current passphrase checked here; nothing is asked.
TEST(ClosedChestAt, RefusesAChestThisMachineHasNotTheMemoryToUnlock) {
  Fixture f;
  f.kernel.File("/proc/meminfo", "MemAvailable:  445440 kB\n");
  f.runner.Succeed(
      "Keyslots:\n  0: luks2\n\tPBKDF:      argon2id\n\tMemory:     1048576\nTokens:\n");

  const text::Result<ClosedChest> found = f.Found(f.path);

  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().starts_with(
      f.path + " needs 1 GB of memory to unlock, and this machine can give it 435 MB; "))
      << found.error().message();
  EXPECT_EQ(f.runner.calls.size(), 1u);
}

TEST(ClosedChestAt, HoldsTheVeryFileItAskedAboutUnderAnyOfItsNames) {
  Fixture f;
  f.tree.Link("/link.chest", f.path);
  f.runner.on_run = [&](const testing::Call& call) {
    EXPECT_EQ(sys::IdOf(call.args.back()), sys::IdOf(f.path));
  };

  const text::Result<ClosedChest> found = f.Found(f.tree("/link.chest"));

  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->path, f.tree("/link.chest"));
  EXPECT_EQ(sys::IdOf(found->file.get()), sys::IdOf(f.path));
  ASSERT_EQ(f.runner.calls.size(), 1u);
  EXPECT_EQ(f.runner.calls[0].args[0], "luksDump");
  EXPECT_FALSE(f.runner.calls[0].input);
}

// Each secret travels its own way, neither on the command line: the current
// one on standard input, the new one in a pipe read as /dev/fd/N.
TEST(ChangePassphrase, HandsEachSecretItsOwnWayAndRunsOutOfTheTerminalsReach) {
  Fixture f;
  text::Result<ClosedChest> chest = f.Found(f.path);
  ASSERT_TRUE(chest) << chest.error().message();
  f.runner.calls.clear();
  std::string fresh_read;
  f.runner.on_run = [&](const testing::Call& call) {
    const text::Result<std::string> read = sys::ReadFile(call.args.back());
    fresh_read = read ? *read : "unreadable: " + read.error().message();
    EXPECT_EQ(sys::IdOf(call.args[11]), sys::IdOf(f.path));
  };

  const text::Result<PassphraseChanged> changed =
      ChangePassphrase(*chest, kCurrent, 0, kFresh, Unsaid, f.context);

  ASSERT_TRUE(changed) << changed.error().message();
  ASSERT_EQ(f.runner.calls.size(), 1u);
  const testing::Call& call = f.runner.calls[0];
  EXPECT_EQ(call.program, "cryptsetup");
  // The new key slot costs what a new chest's does, on whatever machine.
  ASSERT_EQ(call.args.size(), 13u);
  EXPECT_EQ(Lines(call.args.begin(), call.args.begin() + 11),
            (Lines{"luksChangeKey", "--pbkdf", "argon2id", "--pbkdf-memory", "262144",
                   "--pbkdf-force-iterations", "4", "--pbkdf-parallel", "4", "--key-file", "-"}));
  EXPECT_TRUE(call.args[11].starts_with("/dev/fd/")) << call.args[11];
  EXPECT_TRUE(call.args[12].starts_with("/dev/fd/")) << call.args[12];
  EXPECT_EQ(call.input, std::string(kCurrent));
  EXPECT_EQ(fresh_read, kFresh);
  EXPECT_EQ(call.group, sys::Group::kOwn);
  // It derives two keys, and has a key step's time for them.
  EXPECT_EQ(call.deadline, keepers::kKeyStep);
  // Neither descriptor outlives the run in a program started later.
  EXPECT_EQ(::fcntl(chest->file.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(ChangePassphrase, TellsAWrongPassphraseFromOtherFailures) {
  const struct {
    keepers::Ran answer;
    const char* error;  // {chest} stands for the path
  } cases[] = {
      {Exited(2, "No key available with this passphrase."),
       "the passphrase does not open {chest}; nothing was changed"},
      {Exited(1, "Device /dev/fd/5 is not a valid LUKS device."),
       "the passphrase could not be changed: cryptsetup: Device /dev/fd/5 is not a valid LUKS "
       "device."},
      {keepers::Ran{"", text::Error("cryptsetup: signal: killed"), std::nullopt, SIGKILL},
       "the passphrase could not be changed: cryptsetup: signal: killed"},
  };
  for (const auto& c : cases) {
    Fixture f;
    text::Result<ClosedChest> chest = f.Found(f.path);
    ASSERT_TRUE(chest) << chest.error().message();
    f.runner.Answer(c.answer);

    const text::Result<PassphraseChanged> changed =
        ChangePassphrase(*chest, kCurrent, 0, kFresh, Unsaid, f.context);

    ASSERT_FALSE(changed) << c.error;
    std::string want = c.error;
    if (const std::size_t at = want.find("{chest}"); at != std::string::npos) {
      want.replace(at, 7, f.path);
    }
    EXPECT_EQ(changed.error().message(), want);
  }
}

TEST(ChangePassphrase, StartsNothingOnceInterrupted) {
  Fixture f;
  text::Result<ClosedChest> chest = f.Found(f.path);
  ASSERT_TRUE(chest) << chest.error().message();
  f.runner.calls.clear();
  (void)::raise(SIGINT);

  const text::Result<PassphraseChanged> changed =
      ChangePassphrase(*chest, kCurrent, 0, kFresh, Unsaid, f.context);

  EXPECT_EQ(f.interrupt.Signal(), SIGINT);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "interrupted; nothing was changed");
  EXPECT_TRUE(f.runner.calls.empty());
}

// Root running for a user (granted through sudo) changes only a chest that
// user may read and write.
TEST(ClosedChestAt, ForAUserTakesOnlyAChestTheUserMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act for another user";
  Fixture f;
  ::chmod(f.tree.dir().c_str(), 0755);
  ::chmod(f.path.c_str(), 0644);
  f.tree.File("/mine.chest", "LUKS\xba\xbe");
  ASSERT_EQ(::chown(f.tree("/mine.chest").c_str(), testing::kActedFor, testing::kActedFor), 0);
  f.owner = testing::ActingForAUser();

  const text::Result<ClosedChest> roots = f.Found(f.path);
  const text::Result<ClosedChest> mine = f.Found(f.tree("/mine.chest"));

  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error().message(), "open " + f.path + ": permission denied");
  EXPECT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(f.runner.calls.size(), 1u);
}

}  // namespace
}  // namespace mavo::chest
