// The enter command, run as the built tool against recording stand-ins for
// the system tools and the ledger program. As root the stand-in losetup
// attaches the chest for real, so that closing finds it open in the kernel.
#include "cli/enter.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/emulation.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::kAuthorityAsked;
using testing::kServiceAsked;
using testing::RealLosetup;
using testing::StandIns;

using Calls = std::vector<std::string>;

void PutChest(const StandIns& stand) { stand.PutChest(); }

// What opening as root runs, then the ledger program.
Calls OpenedAndRan(const StandIns& stand, const std::string& ledger) {
  const std::string loop = stand.Loop();
  const std::string mapping = "mavo-" + loop.substr(loop.rfind('/') + 1);
  return {
      testing::kKeySlotsAsked,
      "losetup [--find] [--show] [/dev/fd/N]",
      "cryptsetup [open] [--key-file] [-] [" + loop + "] [" + mapping + "] <correct horse>",
      "mount [-o] [nosuid,nodev] [/dev/mapper/" + mapping + "] [" + stand.MountPoint() + "]",
      ledger + " [" + stand.MountPoint() + "]",
  };
}

// What closing a chest that the kernel shows attached runs as root.
Calls Closed(const StandIns& stand) {
  const std::string loop = stand.Loop();
  return {"cryptsetup [close] [mavo-" + loop.substr(loop.rfind('/') + 1) + "]",
          "losetup [-d] [" + loop + "]"};
}

Calls Joined(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Exists, HoldsForAnythingButADirectoryFollowingLinks) {
  testing::FixtureTree tree;
  tree.File("/file", "");
  tree.Dir("/dir");
  tree.Link("/to-file", tree("/file"));
  tree.Link("/to-dir", tree("/dir"));
  tree.Link("/dangling", tree("/nothing"));
  ::chmod(tree("/file").c_str(), 0);
  EXPECT_TRUE(exists(tree("/file")));
  EXPECT_TRUE(exists(tree("/to-file")));
  EXPECT_TRUE(exists("/dev/null"));
  EXPECT_FALSE(exists(tree("/dir")));
  EXPECT_FALSE(exists(tree("/to-dir")));
  EXPECT_FALSE(exists(tree("/dangling")));
  EXPECT_FALSE(exists(tree("/nothing")));
  EXPECT_FALSE(exists(tree("/file/below")));
}

// However the ledger program ends, the chest is closed after it, and the
// tool ends as the program did: with its exit status, or 255 when a signal
// ended it. A signal another process sends the tool while the program runs
// (as sudo passes on a kill sent to it) is passed on to the program, which is
// ended by it rather than left to outlive the session, and the tool ends by
// it too once the chest is closed. What the program sends the tool itself is
// not sent back: the program starts with the ordinary handling of the
// interrupt and is ended by the one it sends itself.
TEST(EnterCommand, ClosesTheChestHoweverTheLedgerProgramEndsAndEndsAsItDid) {
  SKIP_UNLESS_ROOT();
  struct Case {
    std::string what;
    std::string ledger;  // the stand-in ledger program's script
    int exit_code;       // -1: ended by a signal
    int signal;          // the signal that ends the tool, or 0
  };
  std::vector<Case> cases = {
      {"exits 0", "", 0, 0},
      {"exits 3", "exit 3\n", 3, 0},
      {"killed", "kill -KILL $$\n", 255, 0},
      {"terminated", "kill -TERM $$\n", 255, 0},
      {"interrupts the tool, then itself",
       "kill -INT $PPID; kill -INT $PPID; sleep 0.2\n"
       "kill -INT $$\n",
       255, 0},
  };
  // Another process than the program sends it (a shell the program starts);
  // the program's sleep keeps none of the tool's streams.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    cases.push_back({"another process sends signal " + std::to_string(sig),
                     "sh -c 'kill -" + std::to_string(sig) +
                         " \"$1\"' sh $PPID\n"
                         "sleep 5 </dev/null >/dev/null 2>&1\n"
                         "echo 'mavo outlived the signal' >> \"$here/calls.log\"\n",
                     -1, sig});
  }
  for (const Case& c : cases) {
    StandIns stand;
    stand.OwnedBy(std::nullopt);
    PutChest(stand);
    stand.Program("mavo", c.ledger);
    const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
    EXPECT_EQ(ran.out, "closed. " + stand.Chest() + " is one file again.\n") << c.what;
    EXPECT_EQ(testing::WithoutEmulatorNotes(ran.err), "") << c.what;
    EXPECT_EQ(ran.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(ran.signal, c.signal) << c.what;
    EXPECT_EQ(stand.Calls(), Joined(OpenedAndRan(stand, "mavo"), Closed(stand))) << c.what;
  }
}

TEST(EnterCommand, RefusesWithoutALedgerProgramAndReportsOneThatCannotStart) {
  SKIP_UNLESS_ROOT();
  {
    StandIns stand;
    stand.OwnedBy(std::nullopt);
    PutChest(stand);
    stand.Remove("mavo");
    stand.passphrase_file = false;
    const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
    // Nothing to run: refused before the passphrase is asked or anything is
    // opened, and the words say where else the tool looked.
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
              "no — exec: \"mavo\": executable file not found in $PATH, nor beside "
              "mavo-chest in " +
                  stand.Path("/tool") + "\n");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(stand.Calls(), Calls{});
  }
  SKIP_UNLESS_SPAWN_REPORTS_START_FAILURES();
  {
    // A file beside the tool wins over the search path, even one that
    // cannot be run.
    StandIns stand;
    stand.OwnedBy(std::nullopt);
    PutChest(stand);
    const std::string beside = stand.Path("/tool/mavo");
    std::ofstream(beside) << "#!/bin/sh\n";
    ::chmod(beside.c_str(), 0644);
    const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
    EXPECT_EQ(ran.out, "closed. " + stand.Chest() + " is one file again.\n");
    EXPECT_EQ(ran.err, "no — exec " + beside + ": permission denied\n");
    EXPECT_EQ(ran.exit_code, 1);
  }
}

TEST(EnterCommand, PrefersTheLedgerProgramBesideTheToolAndPassesOverADirectory) {
  SKIP_UNLESS_ROOT();
  {
    StandIns stand;
    stand.OwnedBy(std::nullopt);
    PutChest(stand);
    stand.Program("mavo", "exit 5\n");
    std::filesystem::copy_file(stand.Path("/bin/mavo"), stand.Path("/tool/mavo"));
    // The stand-in beside the tool records into the tool's folder, with the
    // recording it sources beside it.
    std::filesystem::copy_file(stand.Path("/bin/record.sh"), stand.Path("/tool/record.sh"));
    const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
    EXPECT_EQ(ran.exit_code, 5);
    EXPECT_EQ(stand.Calls(), Joined(
                                 [&] {
                                   Calls c = OpenedAndRan(stand, "mavo");
                                   c.pop_back();
                                   return c;
                                 }(),
                                 Closed(stand)));
    std::ifstream log(stand.Path("/tool/calls.log"));
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "mavo [" + stand.MountPoint() + "]");
  }
  {
    StandIns stand;
    stand.OwnedBy(std::nullopt);
    PutChest(stand);
    std::filesystem::create_directory(stand.Path("/tool/mavo"));
    const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(stand.Calls(), Joined(OpenedAndRan(stand, "mavo"), Closed(stand)));
  }
}

TEST(EnterCommand, ReportsAChestThatWouldNotCloseWhateverTheProgramDid) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  stand.OwnedBy(std::nullopt);
  PutChest(stand);
  // Someone else closes the chest while the ledger program runs.
  // A loop device that udev is still probing only clears itself once the
  // probe lets go, so the stand-in waits until the kernel shows it detached.
  stand.Program("mavo", RealLosetup() +
                            " -d \"$(cat \"$here/loop\")\"\n"
                            "f=/sys/block/$(basename \"$(cat \"$here/loop\")\")/loop/backing_file\n"
                            "for i in $(seq 100); do [ -e \"$f\" ] || break; sleep 0.1; done\n"
                            "exit 4\n");
  const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "no — mavo has finished, and the chest would not close: " + stand.Chest() +
                         " is not open\n");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(stand.Calls(), OpenedAndRan(stand, "mavo"));
}

// An ordinary user's enter asks the disk service for every step, runs the
// ledger program where the service mounted the chest, and closes what the
// kernel then shows through the service too. The service's part that runs
// as root attaches the chest for real, so that the close finds it open; the
// unlock and the mount are the stand-ins' word alone, and the kernel shows
// no more than the loop device.
TEST(EnterCommand, GoesThroughTheDesktopServiceForAnOrdinaryUser) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  PutChest(stand);
  const testing::LoopService service(stand);
  const testing::ProgramResult ran = stand.Run({"enter", "box.chest"}, true);
  EXPECT_EQ(ran.out, "closed. " + stand.Chest() + " is one file again.\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.exit_code, 0);
  const std::string loop = stand.Loop();
  ASSERT_TRUE(loop.starts_with("/dev/loop")) << loop;
  EXPECT_EQ(stand.Calls(),
            (Calls{
                kServiceAsked,
                kAuthorityAsked,
                testing::kKeySlotsAsked,
                "udisksctl [loop-setup] [-f] [/dev/fd/N] [--no-user-interaction]",
                "udisksctl [unlock] [-b] [" + loop +
                    "] [--key-file] [/dev/stdin] [--no-user-interaction] <correct horse>",
                "udisksctl [mount] [-b] [/dev/dm-3] [--no-user-interaction]",
                "mavo [/media/u/mavo]",
                "udisksctl [lock] [-b] [" + loop + "] [--no-user-interaction]",
                "udisksctl [loop-delete] [-b] [" + loop + "] [--no-user-interaction]",
            }));
}

// Under sudo the ledger program writes the owner's files, so it runs as the
// owner, with the owner's groups and home; the chest is still opened and
// closed by root, and no program sees where the passphrase file is.
TEST(EnterCommand, RunsTheLedgerProgramAsTheOwnerUnderSudo) {
  SKIP_UNLESS_ROOT();
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs the user nobody";
  const int uid = static_cast<int>(nobody->pw_uid);
  const std::string gid = std::to_string(nobody->pw_gid);
  const std::string home = nobody->pw_dir;
  StandIns stand;
  stand.OwnedBy(uid);
  PutChest(stand);
  stand.Program("mavo",
                "echo \"$(id -u) $(id -g) $(id -G) HOME=$HOME USER=$USER LOGNAME=$LOGNAME "
                "file=${MAVO_CHEST_PASSPHRASE_FILE-none}\" >> \"$here/calls.log\"\n");
  stand.Program("mount",
                "echo \"file=${MAVO_CHEST_PASSPHRASE_FILE-none}\" >> \"$here/calls.log\"\n");
  const testing::ProgramResult ran = stand.Run({"enter", "box.chest"});
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out, "closed. " + stand.Chest() + " is one file again.\n");
  EXPECT_EQ(ran.exit_code, 0);
  Calls want = OpenedAndRan(stand, "mavo");
  want.insert(want.begin() + 4, "file=none");
  want.push_back(std::to_string(uid) + " " + gid + " " + gid + " HOME=" + home +
                 " USER=nobody LOGNAME=nobody file=none");
  EXPECT_EQ(stand.Calls(), Joined(want, Closed(stand)));
}

// The passphrase passes through the tool's memory: no core file may hold it
// and no other process of the same user may read it. The tool still finds
// the ledger program beside its own executable as an ordinary user.
TEST(EnterCommand, KeepsItsMemoryToItselfAsAnOrdinaryUser) {
  SKIP_UNLESS_LOOP_DEVICES();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  StandIns stand;
  PutChest(stand);
  const std::string beside = stand.Path("/tool/mavo");
  std::ofstream(beside)
      << "#!/bin/sh\n"
         "memory=unreadable\n"
         "if cat /proc/$PPID/environ >/dev/null 2>&1; then memory=readable; fi\n"
         "echo \"tool memory $memory, core limit "
         "$(awk '/^Max core file size/ { print $5 }' /proc/$PPID/limits), "
         "file=${MAVO_CHEST_PASSPHRASE_FILE-none}\" >> \"${0%/*}/../bin/calls.log\"\n";
  ::chmod(beside.c_str(), 0755);
  const testing::ProgramResult ran = stand.Run({"enter", "box.chest"}, true);
  EXPECT_EQ(ran.exit_code, 1) << "the stand-in service opened nothing to close";
  const Calls calls = stand.Calls();
  // The two questions and the key slots' dump before the passphrase, the
  // three steps of the opening, then the ledger program.
  ASSERT_EQ(calls.size(), 7U) << ran.err;
  EXPECT_EQ(calls[6], "tool memory unreadable, core limit 0, file=none");
}

TEST(EnterCommand, RefusesAFlagBeforeOpeningAnything) {
  StandIns stand;
  PutChest(stand);
  const testing::ProgramResult ran = stand.Run({"enter", "box.chest", "--size", "2G"});
  EXPECT_EQ(ran.err, "no — I do not know the flag \"--size\"\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(stand.Calls(), Calls{});
}

}  // namespace
}  // namespace mavo::cli
