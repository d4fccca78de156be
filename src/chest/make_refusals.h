// What refuses a make before anything is written: a path that is taken and a
// chest too small for its own filesystem, which the engine asks again before
// it writes; and, asked by the make command before anything else, a
// directory that is missing or closed to the owner and a chest larger than
// the room the owner has left on the file system that would hold it.
#pragma once

#include <cstdint>
#include <string>

#include "sys/owner.h"
#include "text/error.h"

namespace mavo::chest {

// The smallest chest that has room for its own filesystem.
inline constexpr std::int64_t kSmallestChest = 134217728;

// Refuses a path where anything is, a dangling symbolic link included (a
// chest is never written over, nor made through a link), then a size under
// kSmallestChest. The path is looked at with the owner's rights.
[[nodiscard]] text::Result<void> MayMake(const std::string& path, std::int64_t size,
                                         const sys::Owner& owner);

// MayMake, then whether the directory is there and open to the owner, and
// whether a chest of size bytes fits in it. path: the chest's absolute,
// cleaned path. The room counted is what the owner may fill: root acting for
// itself includes the blocks a file system keeps back for root; root
// running for another user counts as that user.
[[nodiscard]] text::Result<void> RoomToMake(const std::string& path, std::int64_t size,
                                            const sys::Owner& owner);

}  // namespace mavo::chest
