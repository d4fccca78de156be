// How large a file system is and how much it still has room for, as statvfs
// counts them.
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

// The same for the file system that holds the open file fd.
[[nodiscard]] std::optional<std::int64_t> FreeSpaceOf(int fd, RoomFor whom = RoomFor::kUsers);

// The size of the file system that holds path, used and free together (for
// btrfs, what its device gives it); none when the kernel will not say.
[[nodiscard]] std::optional<std::int64_t> FileSystemSize(const std::string& path);

}  // namespace mavo::sys
