// Creating a directory together with the missing ones above it.
#pragma once

#include <string>

#include "text/error.h"

namespace mavo::sys {

// Makes path and every missing parent with mode (before the umask); those
// that exist already are left as they are. Fails as "mkdir PATH: reason".
[[nodiscard]] text::Result<void> MakeDirs(const std::string& path, unsigned mode);

}  // namespace mavo::sys
