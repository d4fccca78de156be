#include "keepers/superuser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "keepers/deadlines.h"
#include "sys/interrupts.h"
#include "sys/spawn.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"
#include "testing/scoped_env.h"
#include "testing/this_machine.h"

namespace mavo::keepers {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTree;
using testing::RecordingRunner;
using testing::ScopedEnv;

// What is left of the temporary directories in dir, if there is one.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path());
  return names;
}

// A chest file, and a kernel that shows it attached to the given loop devices.
struct AttachedChest {
  FixtureTree tree;
  std::string chest = tree("/home/ann/work.chest");
  explicit AttachedChest(std::initializer_list<const char*> loops) {
    tree.File("/home/ann/work.chest", "");
    for (const char* loop : loops) {
      tree.File(std::string("/sys/block/") + loop + "/loop/backing_file", chest + "\n");
    }
  }
};

TEST(Superuser, RunsEachStepWithItsExactArguments) {
  const AttachedChest kernel({"loop0"});
  RecordingRunner runner;
  superuser keeper(runner, kernel.tree.prefix());
  runner.Succeed("/dev/loop0");
  EXPECT_EQ(keeper.Attach(kernel.chest, Access::kReadWrite).value(), "/dev/loop0");
  EXPECT_EQ(keeper.Unlock("/dev/loop0", "s3cret", Access::kReadWrite).value(),
            "/dev/mapper/mavo-loop0");
  EXPECT_TRUE(keeper.Grow("/dev/mapper/mavo-loop0", "/run/media/ann/mavo"));
  EXPECT_TRUE(keeper.Unmount("/dev/dm-0"));
  EXPECT_TRUE(keeper.Lock("/dev/loop0"));
  EXPECT_TRUE(keeper.Detach("/dev/loop0"));
  EXPECT_EQ(keeper.Name(), "root");
  const std::vector<std::string> want = {
      "losetup --find --show " + kernel.chest,
      "cryptsetup open --key-file - /dev/loop0 mavo-loop0",
      "btrfs filesystem resize max /run/media/ann/mavo",
      "umount /dev/dm-0",
      "cryptsetup close mavo-loop0",
      "losetup -d /dev/loop0",
  };
  EXPECT_EQ(runner.Lines(), want);
  EXPECT_EQ(runner.calls[1].args,
            (std::vector<std::string>{"open", "--key-file", "-", "/dev/loop0", "mavo-loop0"}));
  // Their input, groups and deadlines: KeeperContract (keeper_test.cc).
}

TEST(Superuser, PassesThePassphraseOnlyOnStandardInputByteForByte) {
  const std::string passphrase("s3cret \0\n\xff", 10);
  RecordingRunner runner;
  ASSERT_TRUE(superuser(runner, testing::ThisMachine())
                  .Unlock("/dev/loop7", passphrase, Access::kReadWrite));
  EXPECT_EQ(runner.calls.at(0).input, passphrase);
  for (const std::string& arg : runner.calls[0].args) EXPECT_EQ(arg.find("s3cret"), arg.npos);
}

// cryptsetup ended by the kernel for want of memory: killed (SIGKILL) while
// a process of the tool's own group was killed. Nothing else is: not a kill
// counted only elsewhere on the machine, not a kill of another kind, and
// never a wrong passphrase, whoever else was killed meanwhile.
TEST(Superuser, TellsAnUnlockTheKernelEndedForWantOfMemory) {
  const std::string own = "/sys/fs/cgroup/system.slice/ssh.service/memory.events";
  const struct {
    const char* what;
    Ran ran;
    bool own_kill;      // the tool's own group counts a kill during the run
    bool machine_kill;  // the machine's count does
    int number;
  } cases[] = {
      {"cryptsetup killed while its group saw a kill",
       {"", text::Error("cryptsetup: signal: killed"), std::nullopt, SIGKILL},
       true,
       true,
       kOutOfMemory},
      {"cryptsetup killed, the kill counted elsewhere alone",
       {"", text::Error("cryptsetup: signal: killed"), std::nullopt, SIGKILL},
       false,
       true,
       0},
      {"cryptsetup ended otherwise while its group saw a kill",
       {"", text::Error("cryptsetup: signal: terminated"), std::nullopt, SIGTERM},
       true,
       true,
       0},
      {"a wrong passphrase while another process was killed",
       {"No key available with this passphrase.",
        text::Error("cryptsetup: No key available with this passphrase."), kCryptsetupNoKey,
        std::nullopt},
       true,
       true,
       kWrongPassphrase},
      {"another failure while another process was killed",
       {"Device /dev/loop0 is not a valid LUKS device.",
        text::Error("cryptsetup: Device /dev/loop0 is not a valid LUKS device."), 1, std::nullopt},
       true,
       true,
       0},
  };
  for (const auto& c : cases) {
    FixtureTree kernel;
    kernel.File("/proc/self/cgroup", "0::/system.slice/ssh.service\n");
    kernel.File("/sys/fs/cgroup/cgroup.controllers", "memory\n");
    kernel.File(own, "oom 0\noom_kill 0\n");
    kernel.File("/proc/vmstat", "oom_kill 7\n");
    RecordingRunner runner;
    runner.Answer(c.ran);
    runner.on_run = [&](const testing::Call&) {
      if (c.own_kill) kernel.File(own, "oom 1\noom_kill 1\n");
      if (c.machine_kill) kernel.File("/proc/vmstat", "oom_kill 8\n");
    };
    const text::Result<std::string> unlocked =
        superuser(runner, kernel.prefix()).Unlock("/dev/loop0", "p", Access::kReadWrite);
    ASSERT_FALSE(unlocked) << c.what;
    EXPECT_EQ(unlocked.error().number(), c.number) << c.what;
    EXPECT_EQ(unlocked.error().message(), c.ran.error->message()) << c.what;
  }
}

// Root does the steps itself: there is no one to ask first.
TEST(Superuser, ServesAtOnceWithoutAskingAnyone) {
  RecordingRunner runner;
  EXPECT_TRUE(superuser(runner, testing::ThisMachine()).Serves());
  EXPECT_TRUE(superuser(runner, testing::ThisMachine()).Grows());
  EXPECT_EQ(runner.Lines(), std::vector<std::string>{});
}

TEST(Superuser, NamesTheMappingAfterTheLoopDevice) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/loop7", "mavo-loop7"},
      {"/dev/loop12/", "mavo-loop12"},
      {"loop3", "mavo-loop3"},
      {"", "mavo-."},
  };
  for (const auto& [loop, mapping] : cases) EXPECT_EQ(mappingFor(loop), mapping) << loop;
  RecordingRunner runner;
  superuser keeper(runner, testing::ThisMachine());
  EXPECT_EQ(keeper.Unlock("/dev/loop7", "p", Access::kReadWrite).value(), "/dev/mapper/mavo-loop7");
  ASSERT_TRUE(keeper.Lock("/dev/loop7"));
  EXPECT_EQ(runner.Lines().back(), "cryptsetup close mavo-loop7");
}

// A volume unlocked by the disk service is named luks-UUID, not mavo-loopN:
// the name is the one the kernel shows stacked on the loop device.
TEST(Superuser, LocksTheVolumeTheKernelShowsOnTheLoopDevice) {
  FixtureTree kernel;
  kernel.Dir("/sys/block/loop2/holders/dm-1");
  kernel.Dir("/sys/block/loop2/holders/dm-4");
  kernel.File("/sys/block/dm-1/dm/name", "luks-0b5f3c7e-8a61-4d2e-9f0a-3c1d2e4f5a6b\n");
  kernel.Dir("/sys/block/loop3/holders");
  RecordingRunner runner;
  superuser keeper(runner, kernel.prefix());
  ASSERT_TRUE(keeper.Lock("/dev/loop2"));
  ASSERT_TRUE(keeper.Lock("/dev/loop3"));
  ASSERT_TRUE(keeper.Lock("/dev/loop9"));
  EXPECT_EQ(runner.Lines(), (std::vector<std::string>{
                                "cryptsetup close luks-0b5f3c7e-8a61-4d2e-9f0a-3c1d2e4f5a6b",
                                "cryptsetup close mavo-loop3",
                                "cryptsetup close mavo-loop9",
                            }));
}

// A volume unlocked a moment ago may still be held by udev or the disk
// service: a close that fails while the kernel shows it, mounted nowhere, is
// tried again, up to four times; a mounted volume, or one the kernel no
// longer shows, is not.
TEST(Superuser, ClosesAgainAVolumeHeldForAMoment) {
  struct Case {
    std::string what;
    int refusals;       // how many closes fail before one goes through
    bool shown;         // the kernel shows the volume on the loop device
    std::string mount;  // the mount table's line for it, if any
    std::size_t closes;
    bool locked;
  };
  const std::vector<Case> cases = {
      {"held once", 1, true, "", 2, true},
      {"held throughout", 9, true, "", 4, false},
      {"mounted by its device", 1, true, "/dev/dm-0 /run/media/ann/mavo btrfs rw 0 0\n", 1, false},
      {"mounted by its name", 1, true, "/dev/mapper/mavo-loop0 /mnt btrfs rw 0 0\n", 1, false},
      {"gone", 1, false, "", 1, false},
  };
  for (const Case& c : cases) {
    FixtureTree kernel;
    kernel.Dir("/sys/block/loop0/holders");
    if (c.shown) {
      kernel.Dir("/sys/block/loop0/holders/dm-0");
      kernel.File("/sys/block/dm-0/dm/name", "mavo-loop0\n");
    }
    kernel.File("/proc/self/mounts", "proc /proc proc rw 0 0\n" + c.mount);
    RecordingRunner runner;
    for (int i = 0; i < c.refusals; ++i) {
      runner.Refuse("", "cryptsetup: Device mavo-loop0 is still in use.", 5);
    }
    superuser keeper(runner, kernel.prefix());
    const text::Result<void> locked = keeper.Lock("/dev/loop0");
    EXPECT_EQ(locked.has_value(), c.locked) << c.what;
    if (!locked) {
      EXPECT_EQ(locked.error().message(), "cryptsetup: Device mavo-loop0 is still in use.")
          << c.what;
    }
    EXPECT_EQ(runner.Lines(), std::vector<std::string>(c.closes, "cryptsetup close mavo-loop0"))
        << c.what;
  }
}

// losetup's warnings share its output with the device's name.
TEST(Superuser, TakesTheLineThatNamesALoopDeviceAsTheLoopDevice) {
  const struct {
    const char* output;
    const char* loop;  // empty: refused
    const char* error;
  } cases[] = {
      {"  /dev/loop4\n", "/dev/loop4", ""},
      {"losetup: /c: Warning: file does not end on a 512-byte sector boundary; the remaining end "
       "of the file will be ignored.\n/dev/loop0",
       "/dev/loop0", ""},
      {"/dev/loop12\nlosetup: something else", "/dev/loop12", ""},
      {"", "", "losetup named no loop device"},
      {"/dev/loop\n/dev/loopx1\n /dev/loop1 x", "", "losetup named no loop device: /dev/loop"},
  };
  const AttachedChest kernel({"loop0", "loop4", "loop12"});
  for (const auto& c : cases) {
    RecordingRunner runner;
    runner.Succeed(c.output);
    superuser keeper(runner, kernel.tree.prefix());
    const text::Result<std::string> loop = keeper.Attach(kernel.chest, Access::kReadWrite);
    if (*c.loop != '\0') {
      ASSERT_TRUE(loop) << c.output;
      EXPECT_EQ(*loop, c.loop);
    } else {
      ASSERT_FALSE(loop) << c.output;
      EXPECT_EQ(loop.error().message(), c.error);
    }
  }
}

// losetup opens the chest again by its name, and that name may have been
// turned into a link to another file meanwhile: the loop device must show the
// very file the keeper was given, or it is let go again.
TEST(Superuser, LetsGoOfALoopDeviceThatShowsAnotherFile) {
  const struct {
    const char* what;
    std::string shown;  // the backing file the kernel shows
  } cases[] = {
      {"another file", "/home/ann/other\n"},
      {"the chest, removed since", "/home/ann/work.chest (deleted)\n"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    AttachedChest kernel({});
    kernel.tree.File("/home/ann/other", "");
    if (!c.shown.empty()) {
      std::string shown = c.shown;
      if (shown.starts_with("/")) shown.insert(0, kernel.tree.dir());
      kernel.tree.File("/sys/block/loop3/loop/backing_file", shown);
    }
    RecordingRunner runner;
    runner.Succeed("/dev/loop3");
    superuser keeper(runner, kernel.tree.prefix());
    const text::Result<std::string> loop = keeper.Attach(kernel.chest, Access::kReadWrite);
    ASSERT_FALSE(loop) << c.what;
    EXPECT_EQ(loop.error().message(),
              "the chest file changed while it was being attached; I let go of /dev/loop3 again");
    EXPECT_EQ(runner.Lines(), (std::vector<std::string>{"losetup --find --show " + kernel.chest,
                                                        "losetup -d /dev/loop3"}))
        << c.what;
  }
}

TEST(Superuser, PassesAFailedProgramsErrorOnUnchanged) {
  using Step = std::function<std::string(superuser&)>;
  const std::pair<Step, std::string> steps[] = {
      {[](superuser& k) { return k.Attach("/c", Access::kReadWrite).error().message(); },
       "losetup"},
      {[](superuser& k) {
         return k.Unlock("/dev/loop0", "p", Access::kReadWrite).error().message();
       },
       "cryptsetup"},
      {[](superuser& k) { return k.Unmount("/dev/dm-0").error().message(); }, "umount"},
      {[](superuser& k) { return k.Lock("/dev/loop0").error().message(); }, "cryptsetup"},
      {[](superuser& k) { return k.Detach("/dev/loop0").error().message(); }, "losetup"},
  };
  for (const auto& [step, program] : steps) {
    RecordingRunner runner;
    runner.Refuse("it broke\nbadly", program + ": it broke");
    superuser keeper(runner, testing::ThisMachine());
    EXPECT_EQ(step(keeper), program + ": it broke");
  }
}

// The user name names the directory only when it is one plain path element
// of its own; anything else, or no name at all, gives way to the uid.
TEST(OwnersDirectory, IsTheNameWhenItIsOnePlainPathElementElseTheUid) {
  const std::tuple<uid_t, std::string, std::string> cases[] = {
      {0, "root", "/run/media/root"},
      {1000, "ann", "/run/media/ann"},
      {1000, "ann.b-c_d", "/run/media/ann.b-c_d"},
      {1000, "...", "/run/media/..."},
      {1000, "caf\xc3\xa9", "/run/media/caf\xc3\xa9"},
      {1001, "", "/run/media/1001"},
      {4444, ".", "/run/media/4444"},
      {4545, "..", "/run/media/4545"},
      {4646, "x/y", "/run/media/4646"},
      {4747, "/", "/run/media/4747"},
      {4848, "../etc", "/run/media/4848"},
  };
  for (const auto& [uid, name, dir] : cases) {
    EXPECT_EQ(OwnersDirectory(testing::ItselfAs(uid, name)), dir) << name;
  }
}

// A user the user database of every machine the tests run on knows, with a
// plain name: the owner the mounts are made for.
sys::Owner Nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return {};
  return testing::ItselfAs(nobody->pw_uid, nobody->pw_name);
}

// A fixture tree with a mount table; the keeper makes its mount points
// inside the tree, for an owner the user database names.
class SuperuserMount : public ::testing::Test {
 protected:
  SuperuserMount() { tree_.File("/proc/self/mounts", ""); }

  void SetUp() override { ASSERT_FALSE(owner_.name.empty()) << "needs the user nobody"; }

  // Where the owner's chests go, below /run/media.
  [[nodiscard]] std::string Home(const std::string& below = "") const {
    return "/run/media/" + owner_.name + below;
  }

  [[nodiscard]] bool IsDirectory(const std::string& point) const {
    struct stat st {};
    return ::lstat(tree_(point).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  const sys::Owner owner_ = Nobody();
  FixtureTree tree_;
  RecordingRunner runner_;
  superuser keeper_{runner_, tree_.prefix()};
};

// The mount point is the first of mavo, mavo1, mavo2, ... in the owner's
// directory (named after the owner, or the uid when no user has it) with
// nothing mounted on it or below it, as the mount table shows; the chest is
// mounted there without set-user-id programs or devices.
TEST_F(SuperuserMount, MountsAtTheOwnersFirstFreeMountPointWithoutSetUidOrDevices) {
  // A line of the mount table for what is mounted at the owner's place.
  const auto at = [this](const std::string& device, const std::string& place) {
    return device + " " + Home(place) + " btrfs rw 0 0\n";
  };
  const struct {
    sys::Owner owner;
    std::string table;
    std::string point;
  } cases[] = {
      {owner_, "", Home("/mavo")},
      {testing::ItselfAs(0, "root"), "", "/run/media/root/mavo"},
      // No user has it: the uid names the directory.
      {testing::ItselfAs(4747), "", "/run/media/4747/mavo"},
      {owner_, at("/dev/sda1", "/mavo-old") + at("/dev/sda2", "/mavo2"), Home("/mavo")},
      {owner_, at("/dev/mapper/mavo-loop0", "/mavo"), Home("/mavo1")},
      {owner_,
       at("/dev/mapper/mavo-loop0", "/mavo") + at("/dev/sdb1", "/mavo1/stick") +
           at("/dev/mapper/mavo-loop2", "/mavo3"),
       Home("/mavo2")},
      {owner_, at("/dev/mapper/mavo-loop0", "/mavo") + at("/dev/mapper/mavo-loop0", "/mavo"),
       Home("/mavo1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + " with " + c.table);
    tree_.File("/proc/self/mounts", c.table);
    runner_.calls.clear();
    const auto mounted = keeper_.Mount("/dev/mapper/mavo-loop5", c.owner, Access::kReadWrite);
    ASSERT_TRUE(mounted) << mounted.error().message();
    EXPECT_EQ(*mounted, c.point);
    EXPECT_EQ(runner_.Lines(),
              std::vector<std::string>{"mount -o nosuid,nodev /dev/mapper/mavo-loop5 " + c.point});
    EXPECT_EQ(runner_.calls.at(0).args,
              (std::vector<std::string>{"-o", "nosuid,nodev", "/dev/mapper/mavo-loop5", c.point}));
    EXPECT_TRUE(IsDirectory(c.point));
  }
}

// Mode bits as the tree shows them.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever the umask and whatever was there before, /run/media is open to
// all and the owner's directory in it to root and the owner alone, so that no
// one else reaches a chest mounted inside, whatever its own modes.
TEST_F(SuperuserMount, LetsOnlyTheOwnerAndRootIntoTheOwnersDirectory) {
  const mode_t umask_was = ::umask(077);
  tree_.Dir(Home());
  ::chmod(tree_(Home()).c_str(), 0777);
  const auto mounted = keeper_.Mount("/dev/dm-0", owner_, Access::kReadWrite);
  ::umask(umask_was);
  ASSERT_TRUE(mounted) << mounted.error().message();
  EXPECT_EQ(ModeOf(tree_("/run/media")), 0755U);
  EXPECT_EQ(ModeOf(tree_(Home())), 0750U);
  // The access list: owner rwx, the owner's user r-x, group r-x, mask r-x,
  // others nothing, as getfacl would show it.
  unsigned char list[64];
  const ssize_t n = ::getxattr(tree_(Home()).c_str(), "system.posix_acl_access", list, sizeof list);
  ASSERT_EQ(n, 4 + 5 * 8);
  const auto id = static_cast<std::uint32_t>(owner_.uid);
  const std::vector<unsigned char> user = {0x02,
                                           0x00,
                                           0x05,
                                           0x00,
                                           static_cast<unsigned char>(id),
                                           static_cast<unsigned char>(id >> 8),
                                           static_cast<unsigned char>(id >> 16),
                                           static_cast<unsigned char>(id >> 24)};
  EXPECT_EQ(std::vector<unsigned char>(list + 12, list + 20), user);
}

// Two opens at once must not both take the first free mount point: the choice
// and the mount are made under a lock on the owner's directory.
TEST_F(SuperuserMount, GivesTwoMountsAtOnceTwoMountPoints) {
  const auto mounts_slowly = [this](RecordingRunner& runner) {
    runner.on_run = [this](const testing::Call& call) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::ofstream(tree_("/proc/self/mounts"), std::ios::app)
          << call.args.at(2) << " " << call.args.at(3) << " btrfs rw 0 0\n";
    };
  };
  RecordingRunner first_runner;
  RecordingRunner second_runner;
  mounts_slowly(first_runner);
  mounts_slowly(second_runner);
  superuser first(first_runner, tree_.prefix());
  superuser second(second_runner, tree_.prefix());
  text::Result<std::string> one;
  text::Result<std::string> two;
  std::thread a([&] { one = first.Mount("/dev/dm-0", owner_, Access::kReadWrite); });
  std::thread b([&] { two = second.Mount("/dev/dm-1", owner_, Access::kReadWrite); });
  a.join();
  b.join();
  ASSERT_TRUE(one && two);
  EXPECT_NE(*one, *two);
  const std::vector<std::string> points = {*one, *two};
  EXPECT_TRUE(std::is_permutation(points.begin(), points.end(),
                                  std::vector<std::string>{Home("/mavo"), Home("/mavo1")}.begin()));
}

TEST_F(SuperuserMount, RefusesToGuessWithoutAMountTable) {
  ::unlink(tree_("/proc/self/mounts").c_str());
  const auto mounted = keeper_.Mount("/dev/dm-0", owner_, Access::kReadWrite);
  ASSERT_FALSE(mounted);
  EXPECT_EQ(mounted.error().message(),
            "open " + tree_("/proc/self/mounts") + ": no such file or directory");
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(SuperuserMount, FollowsNoLinkPlantedWhereAMountPointBelongs) {
  tree_.Dir("/home/ann/elsewhere");
  const std::pair<std::string, std::string> plants[] = {
      {Home("/mavo"), Home("/mavo")},
      {Home(), Home()},
  };
  for (const auto& [link, stopped] : plants) {
    SCOPED_TRACE(link);
    std::filesystem::remove_all(tree_("/run"));
    tree_.Link(link, tree_("/home/ann/elsewhere"));
    const auto mounted = keeper_.Mount("/dev/dm-0", owner_, Access::kReadWrite);
    ASSERT_FALSE(mounted);
    EXPECT_EQ(mounted.error().message(), "mkdir " + tree_(stopped) + ": not a directory");
    EXPECT_TRUE(runner_.calls.empty());
    EXPECT_TRUE(Leftovers(tree_("/home/ann/elsewhere")).empty());
  }
}

TEST_F(SuperuserMount, ReportsAMountPointThatCannotBeMade) {
  tree_.File(Home(), "a file where a directory belongs");
  const auto mounted = keeper_.Mount("/dev/dm-0", owner_, Access::kReadWrite);
  ASSERT_FALSE(mounted);
  EXPECT_EQ(mounted.error().message(), "mkdir " + tree_(Home()) + ": not a directory");
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(SuperuserMount, ReportsAFailedMountAfterMakingTheMountPoint) {
  runner_.Refuse("mount: wrong fs type", "mount: wrong fs type");
  const auto mounted = keeper_.Mount("/dev/dm-0", testing::ItselfAs(4321), Access::kReadWrite);
  ASSERT_FALSE(mounted);
  EXPECT_EQ(mounted.error().message(), "mount: wrong fs type");
  EXPECT_TRUE(IsDirectory("/run/media/4321/mavo"));
}

// The format's temporary mounts go into the tree's /run/mavo-chest; a TMPDIR
// is set as the caller of a root run may leave it, and never used.
class SuperuserFormat : public ::testing::Test {
 protected:
  SuperuserFormat() : tmpdir_("TMPDIR", caller_.dir()) {}

  [[nodiscard]] std::string Mounts() const { return tree_("/run/mavo-chest"); }

  FixtureTree tree_;
  FixtureTree caller_;
  ScopedEnv tmpdir_;
  RecordingRunner runner_;
  superuser keeper_{runner_, tree_.prefix()};
};

TEST_F(SuperuserFormat, MakesTheFilesystemAndHandsItsTopToTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a directory's owner";
  uid_t owner_at_umount = 0;
  unsigned mode_at_umount = 0;
  std::string dir;
  runner_.on_run = [&](const testing::Call& call) {
    if (call.program == "mount") dir = call.args.back();
    if (call.program != "umount") return;
    struct stat st {};
    if (::stat(call.args.at(0).c_str(), &st) == 0) owner_at_umount = st.st_uid;
    mode_at_umount = ModeOf(call.args.at(0));
  };
  ASSERT_TRUE(keeper_.Format("/dev/mapper/mavo-loop0", testing::ItselfAs(4321),
                             FilesystemLayout::kSeparate));
  const std::string name = fs::path(dir).filename();
  EXPECT_EQ(fs::path(dir).parent_path(), Mounts());
  EXPECT_EQ(ModeOf(Mounts()), 0700U);
  ASSERT_TRUE(name.starts_with("mavo-chest-")) << dir;
  EXPECT_EQ(name.find_first_not_of("0123456789", 11), std::string::npos) << dir;
  EXPECT_EQ(runner_.Lines(), (std::vector<std::string>{
                                 "mkfs.btrfs -L mavo -f /dev/mapper/mavo-loop0",
                                 "mount -o nosuid,nodev /dev/mapper/mavo-loop0 " + dir,
                                 "umount " + dir,
                             }));
  for (const testing::Call& call : runner_.calls) {
    EXPECT_FALSE(call.input);
    EXPECT_EQ(call.deadline, call.program == "mkfs.btrfs" ? kFilesystemStep : kDeviceStep)
        << call.program;
  }
  EXPECT_EQ(owner_at_umount, 4321U);
  EXPECT_EQ(mode_at_umount, 0700U);
  EXPECT_TRUE(Leftovers(Mounts()).empty());
  EXPECT_TRUE(Leftovers(caller_.dir()).empty());
}

TEST_F(SuperuserFormat, AsksForTheMixedLayoutWhenTheEngineDoes) {
  ASSERT_TRUE(keeper_.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kMixed));
  EXPECT_EQ(runner_.Lines().at(0), "mkfs.btrfs -L mavo -f --mixed /dev/dm-0");
}

TEST_F(SuperuserFormat, MakesNoDirectoryWhenTheFilesystemCannotBeMade) {
  runner_.Refuse("ERROR: device busy", "mkfs.btrfs: ERROR: device busy");
  const auto formatted =
      keeper_.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate);
  ASSERT_FALSE(formatted);
  EXPECT_EQ(formatted.error().message(), "mkfs.btrfs: ERROR: device busy");
  EXPECT_EQ(runner_.calls.size(), 1U);
  EXPECT_TRUE(Leftovers(Mounts()).empty());
}

TEST_F(SuperuserFormat, ReportsATemporaryDirectoryThatCannotBeMade) {
  tree_.File("/run/mavo-chest", "a file where the directory belongs");
  const auto formatted =
      keeper_.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate);
  ASSERT_FALSE(formatted);
  EXPECT_EQ(formatted.error().message(), "mkdir " + Mounts() + ": not a directory");
  EXPECT_EQ(runner_.calls.size(), 1U);
}

// Whoever made the directory, and however open, it is root's and private
// before anything is mounted in it.
TEST_F(SuperuserFormat, TakesBackAnOpenDirectoryForItsMounts) {
  tree_.Dir("/run/mavo-chest");
  ::chmod(Mounts().c_str(), 0777);
  ASSERT_TRUE(
      keeper_.Format("/dev/dm-0", testing::ItselfAs(::geteuid()), FilesystemLayout::kSeparate));
  EXPECT_EQ(ModeOf(Mounts()), 0700U);
}

TEST_F(SuperuserFormat, RemovesTheDirectoryWhenTheMountFails) {
  runner_.Succeed();
  runner_.Refuse("mount: no", "mount: no");
  const auto formatted =
      keeper_.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate);
  ASSERT_FALSE(formatted);
  EXPECT_EQ(formatted.error().message(), "mount: no");
  EXPECT_EQ(runner_.calls.size(), 2U) << "nothing to unmount";
  EXPECT_TRUE(Leftovers(Mounts()).empty());
}

TEST_F(SuperuserFormat, ReportsTheOwnershipChangeBeforeAFailedUnmount) {
  // The directory vanishes under the mount, so the ownership change fails.
  std::string dir;
  runner_.on_run = [&](const testing::Call& call) {
    if (call.program == "mount") {
      dir = call.args.back();
      ::rmdir(dir.c_str());
    }
  };
  for (const bool umount_fails : {false, true}) {
    runner_.calls.clear();
    runner_.Succeed();
    runner_.Succeed();
    if (umount_fails) runner_.Refuse("umount: busy", "umount: busy");
    const auto formatted =
        keeper_.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate);
    ASSERT_FALSE(formatted);
    EXPECT_EQ(formatted.error().message(), "chown " + dir + ": no such file or directory");
    EXPECT_EQ(runner_.Lines().at(2), "umount " + dir) << "umount runs all the same";
  }
}

TEST_F(SuperuserFormat, ReportsAFailedUnmountAndLeavesTheDirectoryToRmdir) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a directory's owner";
  runner_.Succeed();
  runner_.Succeed();
  runner_.Refuse("umount: busy", "umount: busy");
  const auto formatted =
      keeper_.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate);
  ASSERT_FALSE(formatted);
  EXPECT_EQ(formatted.error().message(), "umount: busy");
  // The mount is taken out of the tree at least, so no mount stays behind.
  EXPECT_EQ(runner_.Lines().back(), "umount --lazy " + runner_.calls.at(1).args.back());
  // Nothing was really mounted, so the removal went through.
  EXPECT_TRUE(Leftovers(Mounts()).empty());
}

// An interrupt that comes while a program of the format runs stops it once
// that program has ended: nothing further is made, the temporary mount is
// taken down at once (out of the terminal's reach), and the owner is not
// changed.
TEST_F(SuperuserFormat, StopsAtTheNextStepWhenInterrupted) {
  struct Case {
    std::string during;
    std::vector<std::string> programs;
  };
  const std::vector<Case> cases = {
      {"mkfs.btrfs", {"mkfs.btrfs"}},
      {"mount", {"mkfs.btrfs", "mount", "umount"}},
  };
  for (const Case& c : cases) {
    runner_.calls.clear();
    const sys::Interrupt interrupt;
    runner_.interrupt = &interrupt;
    runner_.on_run = [&](const testing::Call& call) {
      if (call.program == c.during) (void)::raise(SIGINT);
    };
    const auto formatted =
        keeper_.Format("/dev/dm-0", testing::ItselfAs(4321), FilesystemLayout::kSeparate);
    const int sig = interrupt.Signal();
    runner_.interrupt = nullptr;
    EXPECT_EQ(sig, SIGINT) << c.during;
    ASSERT_FALSE(formatted) << c.during;
    EXPECT_EQ(formatted.error().message(), "interrupted") << c.during;
    std::vector<std::string> programs;
    std::vector<bool> own_group;
    for (const testing::Call& call : runner_.calls) {
      programs.push_back(call.program);
      own_group.push_back(call.group == sys::Group::kOwn);
    }
    EXPECT_EQ(programs, c.programs) << c.during;
    // Only the unmount goes back, out of the terminal's reach.
    std::vector<bool> back(c.programs.size(), false);
    if (c.programs.size() == 3) back.back() = true;
    EXPECT_EQ(own_group, back) << c.during;
    EXPECT_TRUE(Leftovers(Mounts()).empty()) << c.during;
  }
}

}  // namespace
}  // namespace mavo::keepers
