// Makes a real chest as root with the real tools, as far as this machine
// lets it get, and checks that nothing stays behind either way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chest/discovery.h"
#include "chest/lifecycle.h"
#include "keepers/superuser.h"
#include "keepers/system.h"
#include "sys/files.h"
#include "sys/process.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/new_dirs.h"

namespace mavo::chest {
namespace {

// The loop devices the kernel shows backed by path.
std::vector<std::string> LoopsOf(const std::string& path) {
  std::vector<std::string> loops;
  for (const Opened& o : Openings()) {
    if (o.Path == path) loops.push_back(o.Loop);
  }
  return loops;
}

TEST(MakeAsRoot, LeavesNoLoopDeviceAndNoFailedFileBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  for (const char* tool : {"cryptsetup", "losetup", "mkfs.btrfs", "mount", "umount"}) {
    if (!sys::FindSystemProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const testing::FixtureTree tree;
  const std::string path = tree("/real.chest");
  const std::int32_t owner = 0;
  // Where the superuser keeper mounts a chest for root, removed again when
  // this test made it.
  const testing::NewDirsRemoved mount_dirs(
      {"/run/media", "/run/media/root", "/run/media/root/mavo"});
  keepers::System system;
  keepers::superuser keeper(system);
  std::vector<std::string> progress;

  const text::Result<void> made = Make(path, kSmallestChest, "correct horse", owner, keeper, system,
                                       [&](std::string_view line) { progress.emplace_back(line); });

  const std::vector<std::string> left = LoopsOf(path);
  const testing::LoopDevicesReleased release(left);
  EXPECT_TRUE(left.empty()) << left.front() << " is still backed by the chest";
  if (made) {
    // A machine with device-mapper gets all the way: the chest is closed and
    // stays, at its exact size.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSmallestChest);
    EXPECT_EQ(progress.size(), 3u);
  } else {
    // Without it, unlocking fails and the make undoes itself.
    EXPECT_FALSE(made.error().message().empty());
    EXPECT_FALSE(sys::Exists(path)) << made.error().message();
  }

  ::unlink(path.c_str());
}

}  // namespace
}  // namespace mavo::chest
