// The superuser keeper against the real losetup, mkfs.btrfs, mount and
// umount, on a sparse file of its own. Needs root and those programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "keepers/deadlines.h"
#include "keepers/superuser.h"
#include "keepers/system.h"
#include "sys/files.h"
#include "sys/program_search.h"
#include "sys/spawn.h"
#include "sys/users.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/new_dirs.h"
#include "testing/scoped_env.h"
#include "testing/this_machine.h"
#include "testing/why.h"
#include "text/path.h"
#include "text/white_space.h"

namespace mavo::keepers {
namespace {

using testing::Why;

namespace fs = std::filesystem;
using testing::FixtureTree;
using testing::NewDirsRemoved;
using testing::ScopedEnv;

// Follows the loop device's last path element into sysfs, so /dev/loop0 is looked up at
// /sys/block/loop0/loop/backing_file. An unreadable file gives the empty string, which the tests
// take as "nothing attached". The trim drops the newline that ends the kernel's value.
std::string BackingFileOf(const std::string& loop) {
  auto backing = sys::ReadFile("/sys/block/" + text::LastElement(loop) + "/loop/backing_file");
  return backing ? std::string(text::Trim(*backing)) : "";
}

// The mount options of the last mount on dir, or nothing when none is.
std::optional<std::string> MountOptions(const std::string& dir) {
  // A mount table that cannot be read looks the same to callers as a directory with nothing
  // mounted on it.
  auto mounts = sys::ReadFile("/proc/self/mounts");
  if (!mounts) return std::nullopt;
  std::optional<std::string> found;
  std::istringstream lines(*mounts);
  // The getline takes the two fields left on each line, so that the next round starts at a device
  // name again.
  for (std::string device, point, type, options, rest;
       lines >> device >> point >> type >> options && std::getline(lines, rest);) {
    // No early exit: a later line for the same directory is a mount on top of the earlier ones,
    // and its options are the ones in force.
    if (point == dir) found = options;
  }
  return found;
}

bool IsMountPoint(const std::string& dir) { return MountOptions(dir).has_value(); }

// Unmounts a directory the test mounted, if the test did not.
class Unmounted {
 public:
  explicit Unmounted(std::string dir) : dir_(std::move(dir)) {}
  Unmounted(const Unmounted&) = delete;
  Unmounted& operator=(const Unmounted&) = delete;
  // One umount takes away only the topmost mount, so this repeats until the table shows none. A
  // failed umount ends the loop, which would otherwise spin for as long as the directory stays
  // busy.
  ~Unmounted() {
    while (!dir_.empty() && IsMountPoint(dir_)) {
      if (System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
              .Run(std::nullopt, "umount", {dir_}, sys::Group::kOwn, kDeviceStep)
              .error)
        break;
    }
  }

 private:
  std::string dir_;
};

// Gives each test a fresh sparse chest file and a keeper that runs the real programs. No
// cryptsetup is needed, since the tests use the loop device itself where a clear device belongs.
class SuperuserSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
    if (!sys::Exists("/dev/loop-control")) GTEST_SKIP() << "this kernel has no loop devices";
    for (const char* tool : {"losetup", "mkfs.btrfs", "mount", "umount", "btrfs"}) {
      if (!sys::FindSystemProgram(tool, testing::ThisMachine()))
        GTEST_SKIP() << tool << " is not installed";
    }
    chest_ = dir_.dir() + "/work.chest";
    const int fd = ::open(chest_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // 128 << 20 is 134217728 bytes, or 128 MiB, an exact multiple of 512. Only the length is set,
    // so the file takes up next to no disk space until something is written.
    ASSERT_EQ(::ftruncate(fd, 128 << 20), 0);
    ::close(fd);
  }

  FixtureTree dir_;
  std::string chest_;
  // The order of these three matters: system_ is built from interrupt_, and keeper_ keeps a
  // reference to system_.
  sys::Interrupt interrupt_;
  System system_{interrupt_, testing::ThisMachine(), std::nullopt};
  superuser keeper_{system_, testing::ThisMachine()};
};

TEST_F(SuperuserSystem, AttachesAFileAndLetsItGoAgain) {
  const auto loop = keeper_.Attach(chest_, Access::kReadWrite);
  ASSERT_TRUE(loop) << loop.error().message();
  // Stands before the checks that can leave the test early, so that a failure there does not keep
  // the device attached.
  const testing::LoopDevicesReleased release(*loop);
  EXPECT_TRUE(loop->starts_with("/dev/loop")) << *loop;
  // Asks the kernel rather than losetup which file the device shows.
  EXPECT_EQ(BackingFileOf(*loop), chest_);

  const auto detached = keeper_.Detach(*loop);
  ASSERT_TRUE(detached) << detached.error().message();
  EXPECT_EQ(BackingFileOf(*loop), "");
}

// losetup warns of a file whose size is no multiple of 512 bytes, in the same
// output as the device's name; the device is still the one it attached.
TEST_F(SuperuserSystem, AttachesAFileWhoseSizeLosetupWarnsAbout) {
  // 100 bytes past the last whole sector, which is enough to draw the warning.
  ASSERT_EQ(::truncate(chest_.c_str(), (128 << 20) + 100), 0);
  const auto loop = keeper_.Attach(chest_, Access::kReadWrite);
  ASSERT_TRUE(loop) << loop.error().message();
  const testing::LoopDevicesReleased release(*loop);
  EXPECT_TRUE(loop->starts_with("/dev/loop") && loop->find('\n') == std::string::npos) << *loop;
  EXPECT_EQ(BackingFileOf(*loop), chest_);
  const auto detached = keeper_.Detach(*loop);
  ASSERT_TRUE(detached) << detached.error().message();
  EXPECT_EQ(BackingFileOf(*loop), "");
}

TEST_F(SuperuserSystem, FormatsMountsAndUnmountsForTheOwner) {
  // An owner the user database does not know: the uid names its directory.
  const sys::Owner owner = testing::ItselfAs(4321);
  const auto loop = keeper_.Attach(chest_, Access::kReadWrite);
  ASSERT_TRUE(loop) << loop.error().message();
  const testing::LoopDevicesReleased release(*loop);

  const std::string tmp = dir_.dir() + "/tmp";
  ASSERT_TRUE(fs::create_directory(tmp));
  {
    const ScopedEnv tmpdir("TMPDIR", tmp);
    // No device-mapper here: the loop device stands in for the clear device.
    const auto formatted = keeper_.Format(*loop, owner, FilesystemLayout::kMixed);
    ASSERT_TRUE(formatted) << formatted.error().message();
  }
  EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary mount point is gone";
  const Ran label = system_.Run(std::nullopt, "btrfs", {"filesystem", "label", *loop},
                                sys::Group::kTool, kDeviceStep);
  ASSERT_EQ(Why(label), "");
  EXPECT_EQ(label.output, "mavo");

  const std::string point = "/run/media/4321/mavo";
  // Declared ahead of the two unmount guards, because locals are destroyed in reverse: the mounts
  // have to go before their directories can be removed.
  const NewDirsRemoved dirs({"/run/media", fs::path(point).parent_path(), point, point + "1"});
  const Unmounted unmount(point);
  const Unmounted unmount_second(point + "1");

  const auto mounted = keeper_.Mount(*loop, owner, Access::kReadWrite);
  ASSERT_TRUE(mounted) << mounted.error().message();
  EXPECT_EQ(*mounted, point);
  // With nothing mounted this is empty, and the check below fails instead of reading a missing
  // value.
  const std::string options = MountOptions(point).value_or("");
  EXPECT_TRUE(options.find("nosuid") != options.npos && options.find("nodev") != options.npos)
      << options;

  // A second mount goes beside the first instead of over it.
  const auto again = keeper_.Mount(*loop, owner, Access::kReadWrite);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, point + "1");
  EXPECT_TRUE(IsMountPoint(point));
  // Taken down by directory, not by device, since the device is mounted twice here. That leaves a
  // single mount for the keeper's own Unmount below.
  ASSERT_TRUE(System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                  .Run(std::nullopt, "umount", {point + "1"}, sys::Group::kOwn, kDeviceStep)
                  .error == std::nullopt);
  // Must run while the chest is mounted: stat then sees the top of the filesystem, whose owner
  // Format set, and not the directory underneath.
  struct stat st {};
  ASSERT_EQ(::stat(point.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner.uid) << "the filesystem's top belongs to the owner";
  EXPECT_EQ(st.st_gid, 0U) << "its group is left as it was";

  const auto unmounted = keeper_.Unmount(*loop);
  ASSERT_TRUE(unmounted) << unmounted.error().message();
  EXPECT_FALSE(IsMountPoint(point));
  EXPECT_TRUE(fs::is_directory(point)) << "the mount point stays for next time";

  // Comes after the unmount, as the kernel holds on to the backing file while the device is in
  // use.
  ASSERT_TRUE(keeper_.Detach(*loop));
}

}  // namespace
}  // namespace mavo::keepers
