// What sysfs shows of a mounted btrfs filesystem's room (under a root
// directory, a fixture tree in tests): how much of its devices it fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/prefix.h"

namespace mavo::sys {

// The bytes that the btrfs filesystem on the device (bare name, "dm-0")
// keeps on its devices, data, metadata and system alike, each copy counted:
// what a scrub reads. None when sysfs shows no mounted btrfs on the device.
[[nodiscard]] std::optional<std::int64_t> DiskUsed(std::string_view device, const Prefix& prefix);

}  // namespace mavo::sys
