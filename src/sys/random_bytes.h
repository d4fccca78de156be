// Bytes from the kernel's random source, for keys.
#pragma once

#include <span>

#include "text/error.h"

namespace mavo::sys {

// Fills bytes from getrandom(2), waiting, as it does, until the kernel's
// source has been seeded once after boot.
[[nodiscard]] text::Result<void> RandomBytes(std::span<unsigned char> bytes);

}  // namespace mavo::sys
