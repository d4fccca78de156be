// What sysfs shows of one block device's own state (under a root directory,
// a fixture tree in tests): whether it is read-only, and how much has been
// read from it. Devices are named bare, as sysfs names them: "loop0",
// "dm-0". Nothing here fails; what cannot be read counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/prefix.h"

namespace mavo::sys {

// Whether the kernel refuses every write to the device: a loop device set up
// read-only, or a volume unlocked read-only.
[[nodiscard]] bool IsReadOnly(std::string_view device, const Prefix& prefix);

// The bytes read from the device since it appeared, by whoever read them.
[[nodiscard]] std::optional<std::int64_t> BytesRead(std::string_view device, const Prefix& prefix);

}  // namespace mavo::sys
