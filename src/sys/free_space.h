// How much a file system still has room for, as statvfs counts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mavo::sys {

// Whose room is counted: what every user may still fill, or with the blocks
// a file system keeps back for root as well.
enum class RoomFor { kUsers, kRoot };

// The bytes still free on the file system that holds path, for `whom`;
// none when the kernel will not say. A count beyond what 64 bits hold is cut
// to their largest.
[[nodiscard]] std::optional<std::int64_t> FreeSpace(const std::string& path,
                                                    RoomFor whom = RoomFor::kUsers);

}  // namespace mavo::sys
