// What the running kernel says of itself in /proc (read under a root
// directory, a fixture tree in tests): its release and the block-device
// drivers it has registered.
#pragma once

#include <string>
#include <vector>

#include "sys/root.h"
#include "text/error.h"

namespace mavo::sys {

// The release, "6.1.0-18-armmp", with the white space around it trimmed.
[[nodiscard]] text::Result<std::string> KernelRelease(const Root& root = Root());

// The names of the drivers in the block section of /proc/devices ("loop",
// "sd"), in its order: the second field of each line there that has exactly
// two. The section runs from a line that begins with "Block devices:" to the
// next heading, a line that ends with "devices:".
[[nodiscard]] text::Result<std::vector<std::string>> BlockDrivers(const Root& root = Root());

}  // namespace mavo::sys
