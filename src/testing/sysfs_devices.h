// Block devices laid out in a fixture tree the way sysfs shows them: loop
// devices, attached or not, and device-mapper devices stacked on them.
#pragma once

#include <string>

#include "testing/fixture_tree.h"

namespace mavo::testing {

// A loop device (or any block device) by its bare name: its directory under
// /sys/devices, and /sys/block's symbolic link to it.
void Loop(FixtureTree& tree, const std::string& name);

// A loop device with the file behind it.
void AttachedLoop(FixtureTree& tree, const std::string& name, const std::string& backing);

// A chest as the kernel shows it: the loop device `loop` backed by path,
// unlocked as dm-0 (device-mapper name mavo-LOOP) when so, and that mounted
// at mount when one is given; /proc/self/mounts says so, and nothing else.
void ShowAttached(FixtureTree& kernel, const std::string& loop, const std::string& path,
                  bool unlocked, const std::string& mount);

// A device-mapper device, with its name, stacked on a loop device.
void Holder(FixtureTree& tree, const std::string& loop, const std::string& holder,
            const std::string& dm_name);

}  // namespace mavo::testing
