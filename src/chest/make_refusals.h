// What refuses a make before anything is written: a path that is taken and a
// chest too small for its own filesystem. The make command asks it before any
// passphrase, and the engine again before it writes.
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

}  // namespace mavo::chest
