/*
 * Lays out each device through Loop, then adds the files or links that mark it as attached or
 * stacked.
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
  // Relative to the holders directory: for loop7 and dm-3, "../../dm-3" leads to
  // /sys/devices/virtual/block/dm-3.
  tree.Link("/sys/devices/virtual/block/" + loop + "/holders/" + holder, "../../" + holder);
  tree.File("/sys/devices/virtual/block/" + holder + "/dm/name", dm_name + "\n");
}

}  // namespace mavo::testing
