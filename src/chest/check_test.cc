/*
 * Runs CheckAndClose, CheckWhereItIs and the read-only path of MayOpen and Open against a fake
 * keeper, then compares its recorded calls, the progress lines and the error texts word for word.
 * The call list carries the main evidence: its order shows how a chest is closed, a lone Scrub
 * shows that it stayed open, and an empty list shows that a refusal came first. A fixture tree
 * stands in for the kernel's files through the prefix in Context. Cases where root acts for a user
 * need real file ownership and modes, so they depend on the uid that runs the tests.
 */
#include "chest/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "chest/lifecycle.h"
#include "chest/open_refusals.h"
#include "sys/interrupts.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/held_chest.h"
#include "testing/recording_runner.h"
#include "testing/why.h"

namespace mavo::chest {
namespace {

using testing::FakeKeeper;
using Lines = std::vector<std::string>;

// The expected call lists spell these values out as /dev/loop7, /dev/mapper/mavo-loop7 and
// /run/media/ann/mavo, so the two must change together.
const Opened kOpened{"/home/ann/work.chest", FakeKeeper::kLoop, FakeKeeper::kClear,
                     FakeKeeper::kMount};
// Differs from a default Scrubbed, so comparing equal to it shows that the keeper's findings were
// passed on rather than made up. The figures agree with each other: one damaged block, in one
// named file.
const keepers::Scrubbed kDamaged{
    .bytes = 360448, .damaged = 1, .files = {"ledger.txt"}, .in_files = 1, .in_records = 0};

// A chest opened for its check is checked, then closed whatever the check
// did; the error is the check's, with what the close left after it, or
// what an interrupt stopped.
TEST(CheckAndClose, ClosesTheChestWhateverTheCheckDid) {
  // The interrupted rows make Scrub fail as well, because CheckAndClose asks about an interrupt
  // only after a failed scrub. When just the close fails, the findings are kept beside the error.
  const struct {
    std::string what;
    std::vector<std::string> failing;
    bool interrupt;
    bool scrubbed;
    std::string error;  // "" for none
  } cases[] = {
      {"clean", {}, false, true, ""},
      {"the check fails", {"Scrub"}, false, false, "Scrub failed"},
      {"the close fails", {"Lock"}, false, true, "Lock failed"},
      {"both fail", {"Scrub", "Lock"}, false, false, "Scrub failed; Lock failed"},
      {"interrupted",
       {"Scrub"},
       true,
       false,
       "interrupted; the check stopped, and the chest is closed again"},
      {"interrupted, and the close fails",
       {"Scrub", "Lock"},
       true,
       false,
       "interrupted; the check stopped, but Lock failed"},
  };
  for (const auto& c : cases) {
    testing::FixtureTree kernel;
    FakeKeeper keeper;
    keeper.scrubbed = kDamaged;
    for (const std::string& step : c.failing) keeper.FailAt(step);
    // The volume stays unlocked when its lock fails, which makes that a
    // failure of the close.
    kernel.Dir("/sys/block/loop7/holders/dm-0");
    // Has to exist before the hook below raises SIGINT, whose default action would end the test
    // process.
    const sys::Interrupt interrupt;
    // The signal arrives inside the Scrub call, so Came() already holds when CheckAndClose looks
    // at it after the close.
    keeper.on_call = [&](const std::string& call) {
      if (c.interrupt && call.starts_with("Scrub")) (void)::raise(SIGINT);
    };
    int ended = 0;
    Lines said;
    testing::RecordingRunner runner;
    const sys::Owner owner = testing::ItselfAs(1000);
    const CheckOutcome outcome = CheckAndClose(
        kOpened, [&](std::string_view line) { said.emplace_back(line); },
        [&](const keepers::ScrubProgress& p) {
          if (p.ended) ++ended;
        },
        Context{owner, kernel.prefix(), interrupt, keeper, runner});
    // The same four calls are expected in all rows: a failed Scrub does not skip the close, and a
    // failed Lock does not skip Detach.
    EXPECT_EQ(keeper.calls,
              (Lines{"Scrub /dev/loop7 /run/media/ann/mavo", "Unmount /dev/mapper/mavo-loop7",
                     "Lock /dev/loop7", "Detach /dev/loop7"}))
        << c.what;
    EXPECT_EQ(outcome.scrubbed.has_value(), c.scrubbed) << c.what;
    if (outcome.scrubbed) {
      EXPECT_EQ(*outcome.scrubbed, kDamaged) << c.what;
    }
    EXPECT_EQ(outcome.error ? outcome.error->message() : "", c.error) << c.what;
    // The meter goes to Scrub alone, so one ending shows that it was handed on, even when the
    // scrub fails.
    EXPECT_EQ(ended, 1) << c.what;
    EXPECT_EQ(said, Lines{"reading every block of /home/ann/work.chest\u2026"}) << c.what;
  }
}

// An open chest is checked where it is mounted and stays open; one mounted
// nowhere has nothing to check.
TEST(CheckWhereItIs, ChecksAMountedChestWhereItIsAndLeavesItOpen) {
  testing::FixtureTree kernel;
  FakeKeeper keeper;
  keeper.scrubbed = kDamaged;
  Lines said;
  const auto say = [&](std::string_view line) { said.emplace_back(line); };
  testing::RecordingRunner runner;
  const sys::Interrupt interrupt;
  // This owner acts for itself, so the check of the file behind the loop device is skipped and the
  // chest's path need not exist.
  const sys::Owner owner = testing::ItselfAs(1000);
  const text::Result<keepers::Scrubbed> scrubbed = CheckWhereItIs(
      kOpened.Path, kOpened, say, {}, Context{owner, kernel.prefix(), interrupt, keeper, runner});
  ASSERT_TRUE(scrubbed) << scrubbed.error().message();
  EXPECT_EQ(*scrubbed, kDamaged);
  EXPECT_EQ(keeper.calls, Lines{"Scrub /dev/loop7 /run/media/ann/mavo"});
  EXPECT_EQ(said, Lines{"reading every block of /home/ann/work.chest where it is open, at "
                        "/run/media/ann/mavo\u2026"});
  // The second call reports through the same lambda, so without this the last expectation would
  // see the first call's line.
  said.clear();

  // Loop stays set and Mount alone is emptied, as for a chest that is attached but not mounted.
  // The path passed below holds a blank, so the message shows it bare at the start and quoted
  // inside the command.
  Opened unmounted = kOpened;
  unmounted.Mount.clear();
  FakeKeeper untouched;
  const text::Result<keepers::Scrubbed> refused =
      CheckWhereItIs("/home/ann/my books.chest", unmounted, say, {},
                     Context{owner, kernel.prefix(), interrupt, untouched, runner});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "/home/ann/my books.chest is open but mounted nowhere, so there is nothing to check: "
            "run mavo-chest close '/home/ann/my books.chest', then check it again");
  EXPECT_EQ(untouched.calls, Lines{});
  EXPECT_EQ(said, Lines{});
}

// Root running for a user checks an open chest only when the user may read
// its very file.
TEST(CheckWhereItIs, ChecksForAUserOnlyTheChestFileTheUserMayRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act for another user";
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  ::chmod(tree.dir().c_str(), 0755);
  // With the directory searchable, the user can still look this file up with O_PATH; the refusal
  // comes when Use reopens it for reading, which mode 0600 denies.
  tree.File("/roots.chest", "");
  ::chmod(tree("/roots.chest").c_str(), 0600);
  // Owned by the user, this one passes OpenChestFile and so reaches the IsBackedBy test.
  tree.File("/users.chest", "");
  ASSERT_EQ(::chown(tree("/users.chest").c_str(), testing::kActedFor, testing::kActedFor), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/roots.chest", "open " + tree("/roots.chest") + ": permission denied"},
      // The kernel shows no loop device backed by it.
      {"/users.chest", tree("/users.chest") + " is not open"},
  };
  for (const auto& [name, refusal] : cases) {
    Opened found = kOpened;
    found.Path = tree(name);
    FakeKeeper keeper;
    testing::RecordingRunner runner;
    const sys::Interrupt interrupt;
    const sys::Owner owner = testing::ActingForAUser();
    const text::Result<keepers::Scrubbed> scrubbed = CheckWhereItIs(
        tree(name), found, [](std::string_view) {}, {},
        Context{owner, kernel.prefix(), interrupt, keeper, runner});
    ASSERT_FALSE(scrubbed) << name;
    EXPECT_EQ(scrubbed.error().message(), refusal);
    EXPECT_EQ(keeper.calls, Lines{}) << name;
  }
}

// Read-only, every step of the open is read-only, and root running for a
// user needs only the user's leave to read the file.
TEST(Open, OpensReadOnlyAChestTheUserMayOnlyRead) {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  ::chmod(tree.dir().c_str(), 0755);
  // Six bytes are enough for HeaderIn to set luks; the UUID needs all 168 + 40 = 208, so it stays
  // empty.
  tree.File("/work.chest", std::string("LUKS\xba\xbe", 6));
  ::chmod(tree("/work.chest").c_str(), 0444);
  const bool root = ::geteuid() == 0;
  const sys::Owner owner = root ? testing::ActingForAUser() : testing::ItselfAs(::geteuid());
  FakeKeeper keeper;
  testing::RecordingRunner runner;
  const sys::Interrupt interrupt;
  const sys::Prefix prefix = kernel.prefix();
  const Context context{owner, prefix, interrupt, keeper, runner};
  const text::Result<ChestToOpen> file =
      MayOpen(tree("/work.chest"), testing::HeldChest(tree("/work.chest"), owner),
              keepers::Access::kReadOnly, context);
  ASSERT_TRUE(file) << file.error().message();
  // Open gets a bare descriptor number, so the result that owns it must outlive this call.
  const OpenResult result =
      Open(tree("/work.chest"), file->file.get(), "s3cret", keepers::Access::kReadOnly, context);
  ASSERT_FALSE(result.error) << result.error->message();
  const std::string uid = std::to_string(owner.uid);
  EXPECT_EQ(keeper.calls,
            (Lines{"Attach fd:" + tree("/work.chest") + " read-only", "Unlock /dev/loop7 read-only",
                   "Mount /dev/mapper/mavo-loop7 " + uid + " read-only"}));
  // For an owner acting for itself UseFor picks kHold, which asks for no right to write, so the
  // refusal below needs root acting for a user.
  if (!root) return;
  FakeKeeper refused;
  // Read-write access makes UseFor pick kReadWrite, and reopening a 0444 file with O_RDWR under
  // the user's rights is denied.
  const text::Result<ChestToOpen> rw = MayOpen(
      tree("/work.chest"), testing::HeldChest(tree("/work.chest"), owner),
      keepers::Access::kReadWrite, Context{owner, kernel.prefix(), interrupt, refused, runner});
  EXPECT_EQ(testing::Why(rw), "open " + tree("/work.chest") + ": permission denied");
  EXPECT_EQ(refused.calls, Lines{});
}

}  // namespace
}  // namespace mavo::chest
