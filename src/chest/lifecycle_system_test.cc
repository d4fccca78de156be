// Makes a real chest as root with the real tools: all the way where the
// kernel has device-mapper, and otherwise up to the unlocking, which fails and
// is undone; nothing stays behind either way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chest/discovery.h"
#include "chest/lifecycle.h"
#include "keepers/superuser.h"
#include "keepers/system.h"
#include "sys/files.h"
#include "sys/program_search.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/new_dirs.h"
#include "testing/this_machine.h"

namespace mavo::chest {
namespace {

// The loop devices the kernel shows backed by path.
std::vector<std::string> LoopsOf(const std::string& path) {
  std::vector<std::string> loops;
  for (const Opened& o : Openings(testing::ThisMachine())) {
    if (o.Path == path) loops.push_back(o.Loop);
  }
  return loops;
}

// Whether this kernel can unlock a chest: device-mapper is in it (its control
// device is registered) or can be loaded for the running release.
bool KernelHasDeviceMapper() {
  const text::Result<std::string> misc = sys::ReadFile("/proc/misc");
  if (misc && misc->find(" device-mapper\n") != std::string::npos) return true;
  utsname kernel{};
  if (::uname(&kernel) != 0) return false;
  for (const char* list : {"modules.builtin", "modules.dep"}) {
    const text::Result<std::string> modules =
        sys::ReadFile(std::string("/lib/modules/") + kernel.release + "/" + list);
    if (modules && modules->find("/dm-mod.ko") != std::string::npos) return true;
  }
  return false;
}

TEST(MakeAsRoot, LeavesNoLoopDeviceAndNoFailedFileBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  for (const char* tool : {"cryptsetup", "losetup", "mkfs.btrfs", "mount", "umount"}) {
    if (!sys::FindSystemProgram(tool, testing::ThisMachine()))
      GTEST_SKIP() << tool << " is not installed";
  }
  const testing::FixtureTree tree;
  const std::string path = tree("/real.chest");
  const sys::Owner owner = testing::ItselfAs(0, "root", true);
  // Where the superuser keeper mounts a chest for root, removed again when
  // this test made it.
  const testing::NewDirsRemoved mount_dirs(
      {"/run/media", "/run/media/root", "/run/media/root/mavo"});
  const sys::Prefix prefix = testing::ThisMachine();
  const sys::Interrupt interrupt;
  keepers::System system(interrupt, prefix, std::nullopt);
  keepers::superuser keeper(system, prefix);
  const Context context{
      .owner = owner, .prefix = prefix, .interrupt = interrupt, .keeper = keeper, .runner = system};
  std::vector<std::string> progress;

  const text::Result<MadeChest> made = Make(
      path, kSmallestChest, "correct horse",
      [&](std::string_view line) { progress.emplace_back(line); }, {}, context);

  const std::vector<std::string> left = LoopsOf(path);
  const testing::LoopDevicesReleased release(left);
  EXPECT_TRUE(left.empty()) << left.front() << " is still backed by the chest";
  if (KernelHasDeviceMapper()) {
    // The make gets all the way: the chest is closed and stays, at its exact
    // size.
    ASSERT_TRUE(made.has_value()) << made.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSmallestChest);
    EXPECT_EQ(progress.size(), 3u);
  } else {
    // Unlocking fails and the make undoes itself.
    ASSERT_FALSE(made.has_value()) << "made without device-mapper";
    EXPECT_FALSE(made.error().message().empty());
    EXPECT_FALSE(sys::Exists(path)) << made.error().message();
  }

  ::unlink(path.c_str());
}

}  // namespace
}  // namespace mavo::chest
