// The check command and read-only opens, run as the built tool against
// recording stand-ins for the system tools and the disk service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/loop_devices.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::kAuthorityAsked;
using testing::kKeySlotsAsked;
using testing::kServiceAsked;
using testing::StandIns;

using Calls = std::vector<std::string>;

// Root's calls for a read-only open of the chest on loop, and for the close.
Calls ReadOnlyOpenAsRoot(const std::string& loop, const std::string& mount) {
  const std::string mapping = "mavo-" + loop.substr(loop.rfind('/') + 1);
  return {kKeySlotsAsked, "losetup [--find] [--show] [--read-only] [/dev/fd/N]",
          "cryptsetup [open] [--readonly] [--key-file] [-] [" + loop + "] [" + mapping +
              "] <correct horse>",
          "mount [-o] [nosuid,nodev,ro,rescue=nologreplay] [/dev/mapper/" + mapping + "] [" +
              mount + "]"};
}
Calls CloseAsRoot(const std::string& loop) {
  const std::string mapping = "mavo-" + loop.substr(loop.rfind('/') + 1);
  return {"umount [/dev/mapper/" + mapping + "]", "cryptsetup [close] [" + mapping + "]",
          "losetup [-d] [" + loop + "]"};
}
// What open says on standard output.
std::string OpenedAt(const std::string& mount, const std::string& chest) {
  return "open at " + mount + "\nYour vault is there:  mavo " + mount +
         "\nClose it after:       mavo-chest close " + chest + "\n";
}
Calls Then(Calls calls, const Calls& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// A closed chest is opened read-only, read through and closed again; what
// the scrub found is said on standard output, and damage ends the run as a
// failure.
TEST(CheckCommand, OpensAClosedChestReadOnlyChecksItAndClosesItAgain) {
  SKIP_UNLESS_ROOT();
  const struct {
    std::string what;
    int damaged;
    std::string out;
    std::string last;  // the last line on standard error, after the progress
    int exit_code;
  } cases[] = {
      {"clean", 0, "no damage found in 352 KB: every block of {c} reads back as it was written.\n",
       "", 0},
      // The stand-ins unlock nothing for real, so the kernel has no volume
      // whose log could name the files.
      {"damaged", 2,
       "damage found in 352 KB: 2 blocks of {c} no longer read back as they were written.\n"
       "The kernel named no file for 2 blocks.\n"
       "Restore the chest from a copy made while it was closed.\n",
       "no \u2014 {c} is damaged\n", 1},
  };
  for (const auto& c : cases) {
    StandIns stand;
    const std::string chest = stand.Chest();
    stand.PutChest();
    stand.ScrubFinds(testing::ScrubFigures(c.damaged));
    const testing::ProgramResult ran = stand.Run({"check", "box.chest"});
    const auto with_chest = [&](std::string text) {
      for (std::size_t at; (at = text.find("{c}")) != std::string::npos;) {
        text.replace(at, 3, chest);
      }
      return text;
    };
    EXPECT_EQ(ran.out, with_chest(c.out)) << c.what;
    EXPECT_EQ(ran.err, "reading every block of " + chest + "\u2026\n" + with_chest(c.last))
        << c.what;
    EXPECT_EQ(ran.exit_code, c.exit_code) << c.what;
    const std::string loop = stand.Loop();
    const std::string mount = stand.MountPoint();
    EXPECT_EQ(stand.Calls(), Then(Then(ReadOnlyOpenAsRoot(loop, mount),
                                       {"btrfs [scrub] [start] [-B] [-R] [-r] [" + mount + "]"}),
                                  CloseAsRoot(loop)))
        << c.what;
    EXPECT_TRUE(testing::LoopDevicesOf(chest).empty()) << c.what;
  }
}

// The disk service cannot read a chest's every block: an ordinary user is
// sent to sudo before anything is asked or run.
TEST(CheckCommand, SendsADesktopUserToSudoBeforeAnything) {
  StandIns stand;
  stand.passphrase_file = false;
  stand.PutChest();
  const std::string chest = stand.Path("/work/my books.chest");
  ASSERT_TRUE(std::ofstream(chest) << "LUKS");
  const testing::ProgramResult ran = stand.Run({"check", "my books.chest"}, true);
  EXPECT_EQ(ran.err,
            "no \u2014 the desktop's disk service cannot check a chest: reading every block of it "
            "needs root. Run: sudo mavo-chest check '" +
                chest + "'\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(stand.Calls(), Calls{});
}

// What refuses an open refuses a check, before any passphrase; an open chest
// is checked where it is, and one mounted nowhere has nothing to check.
TEST(CheckCommand, RefusesWhatCannotBeCheckedBeforeAnyPassphrase) {
  SKIP_UNLESS_LOOP_DEVICES();
  if (::geteuid() != 0) GTEST_SKIP() << "checks as root";
  StandIns stand;
  stand.passphrase_file = false;
  const std::string chest = stand.Chest();
  const testing::ProgramResult none = stand.Run({"check", "box.chest"});
  EXPECT_EQ(none.err, "no \u2014 there is no chest at " + chest + "\n");
  const testing::ProgramResult flagged = stand.Run({"check", "box.chest", "--read-only"});
  EXPECT_EQ(flagged.err, "no \u2014 I do not know the flag \"--read-only\"\n");
  stand.PutChest();
  const std::string loop = stand.AttachChest();
  ASSERT_TRUE(loop.starts_with("/dev/loop")) << loop;
  const testing::ProgramResult attached = stand.Run({"check", "box.chest"});
  EXPECT_EQ(attached.err, "no \u2014 " + chest +
                              " is open but mounted nowhere, so there is nothing to check: run "
                              "mavo-chest close " +
                              chest + ", then check it again\n");
  EXPECT_EQ(attached.exit_code, 1);
  EXPECT_EQ(stand.Calls(), Calls{});
}

// Asked for, or for a chest file that cannot be written, every step of the
// open is read-only, for either kind of user; only the second says so.
TEST(OpenCommand, OpensReadOnlyWhenAskedOrWhenTheFileCannotBeWritten) {
  SKIP_UNLESS_ROOT();
  const std::string user_ro =
      "udisksctl [loop-setup] [--read-only] [-f] [/dev/fd/N] [--no-user-interaction]";
  const std::string unlock_ro =
      "udisksctl [unlock] [-b] [/dev/loop7] [--key-file] [/dev/stdin] [--read-only] "
      "[--no-user-interaction] <correct horse>";
  const std::string mount_ro =
      "udisksctl [mount] [-b] [/dev/dm-3] [-o] [ro] [--no-user-interaction]";
  for (const bool as_user : {false, true}) {
    for (const bool asked : {true, false}) {
      StandIns stand;
      const std::string chest = stand.Chest();
      stand.PutChest();
      // No one may write it: root, too, takes it as read-only.
      if (!asked) {
        ASSERT_EQ(::chmod(chest.c_str(), 0444), 0);
      }
      Calls args = {"open", "box.chest"};
      if (asked) args.insert(args.begin() + 1, "--read-only");
      const testing::ProgramResult ran = stand.Run(args, as_user);
      const std::string what = std::string(as_user ? "user" : "root") + (asked ? ", asked" : "");
      EXPECT_EQ(ran.exit_code, 0) << what << ": " << ran.err;
      EXPECT_EQ(ran.err, asked ? ""
                               : chest +
                                     " may be read but not written, so it opens "
                                     "read-only: nothing in it can change.\n")
          << what;
      const std::string mount = as_user ? "/media/u/mavo" : stand.MountPoint();
      EXPECT_EQ(ran.out, OpenedAt(mount, chest)) << what;
      const Calls want = as_user ? Calls{kServiceAsked, kAuthorityAsked, kKeySlotsAsked,
                                         user_ro,       unlock_ro,       mount_ro}
                                 : ReadOnlyOpenAsRoot(stand.Loop(), mount);
      EXPECT_EQ(stand.Calls(), want) << what;
    }
  }
}

// mavo writes in the chest: enter refuses a read-only open, asked for or
// forced by the file, before anything, with the command that reads it.
TEST(EnterCommand, RefusesAChestThatWouldOpenReadOnlyBeforeAnything) {
  StandIns stand;
  stand.passphrase_file = false;
  const std::string chest = stand.Chest();
  stand.PutChest();
  const std::string reads = "mavo-chest open --read-only " + chest;
  const testing::ProgramResult asked = stand.Run({"enter", "--read-only", "box.chest"});
  EXPECT_EQ(asked.err,
            "no \u2014 enter opens a chest for mavo, which writes in it; to read it "
            "unchanged: " +
                reads + "\n");
  EXPECT_EQ(asked.exit_code, 1);
  ASSERT_EQ(::chmod(chest.c_str(), 0444), 0);
  const std::string refused =
      "no \u2014 " + chest +
      " may be read but not written, and mavo writes in it; to read it: " + reads + "\n";
  for (const bool as_user : {false, true}) {
    const testing::ProgramResult ran = stand.Run({"enter", "box.chest"}, as_user);
    EXPECT_EQ(ran.err, refused);
    EXPECT_EQ(ran.exit_code, 1);
  }
  EXPECT_EQ(stand.Calls(), Calls{});
}

// status reads from the kernel that a loop device is read-only.
TEST(Status, MarksALoopDeviceAttachedReadOnlyForReal) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  const std::string losetup = testing::RealLosetup();
  if (losetup.empty()) GTEST_SKIP() << "losetup is missing";
  StandIns stand;
  stand.PutChest();
  const testing::ProgramResult attached =
      testing::RunProgram({losetup, "--find", "--show", "--read-only", stand.Chest()});
  ASSERT_EQ(attached.exit_code, 0) << attached.err;
  std::string device = attached.out;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  const testing::LoopDevicesReleased release(device);
  const testing::ProgramResult ran = stand.Run({"status"});
  EXPECT_NE(ran.out.find(stand.Chest() + "\n  " + device + ", locked, read-only\n"),
            std::string::npos)
      << ran.out;
}

}  // namespace
}  // namespace mavo::cli
