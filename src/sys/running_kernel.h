// What the running kernel says of itself in /proc and /sys, and what its
// modules on disk hold (read under a prefix, a fixture tree in
// tests): its release, the drivers it has registered, the modules it has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::sys {

// The release, "6.1.0-18-armmp", with the white space around it trimmed.
[[nodiscard]] text::Result<std::string> KernelRelease(const Prefix& prefix);

// The names of the drivers in the block section of /proc/devices ("loop",
// "sd"), in its order: the second field of each line there that has exactly
// two. The section runs from a line that begins with "Block devices:" to the
// next heading, a line that ends with "devices:".
[[nodiscard]] text::Result<std::vector<std::string>> BlockDrivers(const Prefix& prefix);

// The names of the devices the misc driver has registered ("loop-control",
// "device-mapper"), in the order of /proc/misc: the second field of each line
// that has exactly two.
[[nodiscard]] text::Result<std::vector<std::string>> MiscDevices(const Prefix& prefix);

// Whether the module `name`, as its file is named ("dm-crypt"), is in the
// running kernel already: loaded, as /sys/module shows it by the name the
// kernel gives it ("dm_crypt").
[[nodiscard]] bool ModuleLoaded(std::string_view name, const Prefix& prefix);

// Whether the modules on disk for `release` hold the module `name`: built in
// (modules.builtin) or to be loaded (modules.dep), compressed or not. An
// error when neither list can be read.
[[nodiscard]] text::Result<bool> ModuleOnDisk(std::string_view release, std::string_view name,
                                              const Prefix& prefix);

}  // namespace mavo::sys
