/*
 * Lays out fake sysfs entries for loop devices and their device-mapper holders in a fixture tree.
 * Loop, AttachedLoop and Holder build on each other with sysfs's symlinks, while ShowAttached
 * writes plain directories under /sys/block and a mount table.
 */
#include "testing/sysfs_devices.h"

namespace mavo::testing {

void Loop(FixtureTree& tree, const std::string& name) {
  tree.Dir("/sys/devices/virtual/block/" + name);
  tree.Link("/sys/block/" + name, "../devices/virtual/block/" + name);
}

void AttachedLoop(FixtureTree& tree, const std::string& name, const std::string& backing) {
  Loop(tree, name);
  tree.File("/sys/devices/virtual/block/" + name + "/loop/backing_file", backing + "\n");
}

void Holder(FixtureTree& tree, const std::string& loop, const std::string& holder,
            const std::string& dm_name) {
  Loop(tree, holder);
  // The link resolves from inside holders: for loop7 and dm-0, ../../dm-0 is
  // /sys/devices/virtual/block/dm-0, the directory Loop just made.
  tree.Link("/sys/devices/virtual/block/" + loop + "/holders/" + holder, "../../" + holder);
  tree.File("/sys/devices/virtual/block/" + holder + "/dm/name", dm_name + "\n");
}

void ShowAttached(FixtureTree& kernel, const std::string& loop, const std::string& path,
                  bool unlocked, const std::string& mount) {
  kernel.File("/sys/block/" + loop + "/loop/backing_file", path + "\n");
  kernel.Dir("/sys/block/" + loop + "/holders");
  std::string mounts = "proc /proc proc rw 0 0\n";
  // A mount counts only when unlocked; the holder is dm-0 whichever loop is given, named
  // mavo-loop7 for loop7.
  if (unlocked) {
    kernel.Dir("/sys/block/" + loop + "/holders/dm-0");
    kernel.File("/sys/block/dm-0/dm/name", "mavo-" + loop + "\n");
    if (!mount.empty()) mounts += "/dev/dm-0 " + mount + " btrfs rw,relatime 0 0\n";
  }
  kernel.File("/proc/self/mounts", mounts);
}

}  // namespace mavo::testing
