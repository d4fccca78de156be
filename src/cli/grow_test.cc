// The grow command, run as the built tool against recording stand-ins for the
// system tools and the disk service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sys/files.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::StandIns;
using Calls = std::vector<std::string>;

constexpr std::int64_t kMiB = 1048576;

// The stand-in cryptsetup opens the chest only with the right passphrase, and
// says whose the check of it ran as.
void CheckingCryptsetup(StandIns& stand) {
  stand.Program("cryptsetup",
                "case \"$1\" in\n"
                "  open)\n"
                "    [ \"$2\" != --test-passphrase ] || echo \"checked as uid $(id -u)\" "
                ">> \"$here/calls.log\"\n"
                "    [ \"$input\" = 'correct horse' ] || "
                "{ echo 'No key available with this passphrase.'; exit 2; } ;;\n"
                "esac\n");
}

// The check of the passphrase, on the chest file itself.
const std::string kCheckCall =
    "cryptsetup [open] [--test-passphrase] [--key-file] [-] [/dev/fd/N] <correct horse>";

// How the disk service is asked to grow the filesystem on the stand-ins'
// clear device.
const std::string kResizeCall =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/block_devices/dm_2d3] [--method] "
    "[org.freedesktop.UDisks2.Filesystem.Resize] [uint64 0] "
    "[{'auth.no_user_interaction': <true>}]";

// The uid a run of the stand-ins' tool works with on the user's file.
int FileUser(const StandIns& stand, bool as_user) {
  if (::geteuid() != 0) return static_cast<int>(::getuid());
  return as_user ? testing::kUser : stand.owner();
}

std::int64_t LengthOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// What a grow says on standard output, the room it counted on the
// stand-ins' mount point read as a form only.
bool SaysGrown(const std::string& out, const std::string& first_line) {
  static const std::regex kRoom(
      "It has room for [0-9.]+ (bytes|KB|MB|GB|TB) of books now \\([0-9.]+ (bytes|KB|MB|GB|TB) "
      "before\\)\\.\n");
  const std::string rest = out.substr(std::min(out.size(), first_line.size()));
  return out.starts_with(first_line) && (rest.empty() || std::regex_match(rest, kRoom));
}

TEST(GrowCommand, GrowsAsRootThroughTheSystemToolsWithTheFileExtendedAsItsUser) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  CheckingCryptsetup(stand);
  stand.PutChest();
  const std::string chest = stand.Chest();
  const std::string before = sys::ReadFile(chest).value_or("");

  const testing::ProgramResult ran = stand.Run({"grow", "box.chest", "--size", "3M"});

  EXPECT_EQ(ran.err,
            "checking the passphrase\u2026\n"
            "growing " +
                chest +
                " from 1 MB to 3 MB, through root.\n"
                "filling the new 2 MB of " +
                chest +
                " with random bytes\u2026\n"
                "growing the filesystem inside it\u2026\n");
  EXPECT_TRUE(SaysGrown(ran.out, "grown. " + chest + " is a chest of 3 MB.\n")) << ran.out;
  EXPECT_EQ(ran.exit_code, 0);
  const std::string loop = stand.Loop();
  ASSERT_TRUE(loop.starts_with("/dev/loop")) << loop;
  const std::string mapping = "mavo-" + loop.substr(5);
  const std::string clear = "/dev/mapper/" + mapping;
  const std::string mount = stand.MountPoint();
  EXPECT_EQ(stand.Calls(), (Calls{
                               testing::kKeySlotsAsked,
                               testing::kKeySlotsAsked,
                               kCheckCall,
                               "checked as uid " + std::to_string(stand.owner()),
                               "losetup [--find] [--show] [/dev/fd/N]",
                               "cryptsetup [open] [--key-file] [-] [" + loop + "] [" + mapping +
                                   "] <correct horse>",
                               "mount [-o] [nosuid,nodev] [" + clear + "] [" + mount + "]",
                               "btrfs [filesystem] [resize] [max] [" + mount + "]",
                               "umount [" + clear + "]",
                               "cryptsetup [close] [" + mapping + "]",
                               "losetup [-d] [" + loop + "]",
                           }));
  const std::string after = sys::ReadFile(chest).value_or("");
  ASSERT_EQ(static_cast<std::int64_t>(after.size()), 3 * kMiB);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.find(std::string(64, '\0'), before.size()), std::string::npos);
  // Still the owner's file, grown with the owner's rights.
  struct stat st {};
  ASSERT_EQ(::stat(chest.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(stand.owner()));
  EXPECT_TRUE(testing::LoopDevicesOf(chest).empty());
}

TEST(GrowCommand, GrowsThroughTheDesktopServiceWhereItGrowsAMountedBtrfs) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  CheckingCryptsetup(stand);
  stand.PutChest();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(stand.Chest().c_str(), testing::kUser, testing::kUser), 0);
  }
  const std::string chest = stand.Chest();

  const testing::ProgramResult ran = stand.Run({"grow", chest, "--size=2M"}, true);

  EXPECT_EQ(ran.err,
            "checking the passphrase\u2026\n"
            "growing " +
                chest +
                " from 1 MB to 2 MB, through the desktop's disk service.\n"
                "filling the new 1 MB of " +
                chest +
                " with random bytes\u2026\n"
                "growing the filesystem inside it\u2026\n");
  EXPECT_TRUE(SaysGrown(ran.out, "grown. " + chest + " is a chest of 2 MB.\n")) << ran.out;
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(stand.Calls(), (Calls{
                               testing::kKeySlotsAsked,
                               testing::kKeySlotsAsked,
                               testing::kServiceAsked,
                               testing::kAuthorityAsked,
                               testing::kResizeAsked,
                               kCheckCall,
                               "checked as uid " + std::to_string(FileUser(stand, true)),
                               "udisksctl [loop-setup] [-f] [/dev/fd/N] [--no-user-interaction]",
                               testing::kServiceUnlock,
                               "udisksctl [mount] [-b] [/dev/dm-3] [--no-user-interaction]",
                               kResizeCall,
                               "udisksctl [unmount] [-b] [/dev/dm-3] [--no-user-interaction]",
                               "udisksctl [lock] [-b] [/dev/loop7] [--no-user-interaction]",
                               "udisksctl [loop-delete] [-b] [/dev/loop7] [--no-user-interaction]",
                           }));
  EXPECT_EQ(LengthOf(chest), 2 * kMiB);
}

// With no way to give a passphrase (no file, no terminal), a refusal that
// came after a prompt would read differently; nothing is written.
TEST(GrowCommand, RefusesWhatCannotGrowBeforeAskingForThePassphrase) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  CheckingCryptsetup(stand);
  stand.passphrase_file = false;
  stand.PutChest();
  const std::string chest = stand.Chest();
  // Root's runs work on it as the owner, the ordinary user's as that user.
  ::chmod(chest.c_str(), 0666);
  const std::string plain = stand.Path("/work/plain.chest");
  std::ofstream(plain) << std::string(kMiB, 'c');
  ::chmod(plain.c_str(), 0666);
  const std::string work = stand.Path("/work");
  struct Case {
    Calls args;
    bool as_user;
    std::string answer;  // how the stand-in service answers CanResize
    std::string error;
    Calls calls;
  };
  // Its key slots, to know whether this machine can unlock one, then its
  // volume, to know where it can grow.
  const Calls slots = {testing::kKeySlotsAsked};
  const Calls asked = {testing::kKeySlotsAsked, testing::kKeySlotsAsked};
  const Calls asked_service = {testing::kKeySlotsAsked, testing::kKeySlotsAsked,
                               testing::kServiceAsked, testing::kAuthorityAsked,
                               testing::kResizeAsked};
  const std::vector<Case> cases = {
      {{"grow", "box.chest"},
       false,
       testing::kGrowsBtrfs,
       "say how large it is to become: --size 1G",
       {}},
      {{"grow", "box.chest", "--size", "lots"},
       false,
       testing::kGrowsBtrfs,
       "\"lots\" does not begin with a number",
       {}},
      {{"grow", "box.chest", "--size", "1023K"},
       false,
       testing::kGrowsBtrfs,
       chest + " is 1 MB already, and a chest never shrinks: name a larger size, or that size "
               "to finish a grow that was cut short",
       slots},
      {{"grow", "none.chest", "--size", "2M"},
       false,
       testing::kGrowsBtrfs,
       "there is no chest at " + work + "/none.chest",
       {}},
      {{"grow", "plain.chest", "--size", "2M"},
       false,
       testing::kGrowsBtrfs,
       work + "/plain.chest is not a chest: it holds no LUKS header",
       {}},
      {{"grow", "box.chest", "--size", "8000T"},
       false,
       testing::kGrowsBtrfs,
       "there is room for * at " + work + "; growing " + chest + " to 8000 TB needs *",
       asked},
      {{"grow", "box.chest", "--size", "2M", "--force"},
       false,
       testing::kGrowsBtrfs,
       "I do not know the flag \"--force\"",
       {}},
      // The disk service of Debian 12 grows no btrfs: the way that works.
      {{"grow", "box.chest", "--size", "2048K"},
       true,
       testing::kResizesNoBtrfs,
       "the desktop's disk service cannot grow the filesystem inside a chest; grow it as root: "
       "sudo mavo-chest grow " +
           chest + " --size 2M",
       asked_service},
  };
  for (const Case& c : cases) {
    if (c.as_user && ::geteuid() != 0) continue;
    stand.Inject(0, 0, 0);
    stand.Answers(testing::kServiceRuns, testing::kAuthorized, c.answer);
    const testing::ProgramResult ran = stand.Run(c.args, c.as_user);
    std::string pattern;
    for (const char ch : "no \u2014 " + c.error + "\n") {
      if (ch == '*') {
        pattern += ".*";
      } else if (std::string("\\^$.|?+()[]{}").find(ch) != std::string::npos) {
        pattern += std::string("\\") + ch;
      } else {
        pattern += ch;
      }
    }
    EXPECT_TRUE(std::regex_match(ran.err, std::regex(pattern))) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(stand.Calls(), c.calls) << c.error;
    EXPECT_EQ(LengthOf(chest), kMiB);
  }
}

TEST(GrowCommand, RefusesAnOpenChestBeforeAskingForThePassphrase) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  stand.passphrase_file = false;
  stand.PutChest();
  ASSERT_FALSE(stand.AttachChest().empty());
  const testing::ProgramResult ran = stand.Run({"grow", "box.chest", "--size", "2M"});
  EXPECT_EQ(ran.err, "no \u2014 " + stand.Chest() + " is open; close it first, then grow it\n");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(stand.Calls(), Calls{});
  EXPECT_EQ(LengthOf(stand.Chest()), kMiB);
}

// Checked before a byte is written: the file stays as it was.
TEST(GrowCommand, AWrongPassphraseWritesNothing) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  CheckingCryptsetup(stand);
  stand.PutChest();
  const std::string before = sys::ReadFile(stand.Chest()).value_or("");
  ASSERT_TRUE(std::ofstream(stand.Path("/phrase")) << "correct horse \n");

  const testing::ProgramResult ran = stand.Run({"grow", "box.chest", "--size", "2M"});

  EXPECT_EQ(ran.err, "checking the passphrase\u2026\nno \u2014 the passphrase does not open " +
                         stand.Chest() + "; nothing was grown\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(stand.Calls(),
            (Calls{testing::kKeySlotsAsked, testing::kKeySlotsAsked,
                   "cryptsetup [open] [--test-passphrase] [--key-file] [-] [/dev/fd/N] <correct "
                   "horse >",
                   "checked as uid " + std::to_string(FileUser(stand, false))}));
  EXPECT_EQ(sys::ReadFile(stand.Chest()).value_or(""), before);
}

// A file that has its new size already (a grow killed after its fill) gets no
// new bytes; when its filesystem fills it too, there is nothing to grow. (The
// stand-ins mount nothing: the filesystem counted is the one the mount point
// lies on, whose size the grow does not change.)
TEST(GrowCommand, SaysThereIsNothingToGrowWhenTheFilesystemFillsTheFileAlready) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  CheckingCryptsetup(stand);
  stand.PutChest();
  const std::string chest = stand.Chest();
  const std::string before = sys::ReadFile(chest).value_or("");

  const testing::ProgramResult ran = stand.Run({"grow", "box.chest", "--size", "1M"});

  EXPECT_EQ(ran.err, "checking the passphrase\u2026\n" + chest +
                         " is 1 MB long already; growing the filesystem inside it to match, "
                         "through root.\n"
                         "growing the filesystem inside it\u2026\n"
                         "no \u2014 " +
                         chest +
                         " is 1 MB already, and its filesystem fills it; nothing was grown\n");
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(sys::ReadFile(chest).value_or(""), before);
  const Calls calls = stand.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().starts_with("losetup [-d] ")) << calls.back();
  EXPECT_TRUE(testing::LoopDevicesOf(chest).empty());
}

}  // namespace
}  // namespace mavo::cli
