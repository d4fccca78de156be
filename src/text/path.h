// Paths as plain text: cleaned lexically, never by asking the file system.
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::text {

// Repeated "/" become one, "." elements go, an element followed by ".." goes
// with it, ".." at the root is dropped, no trailing "/" but for "/" itself.
// A relative path stays relative; an empty one becomes ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

// The path joined to the working directory when relative, then cleaned.
[[nodiscard]] Result<std::string> Absolute(std::string_view path);

// The last element of a path, trailing "/" ignored: "/dev/loop0" gives
// "loop0", "/" gives "/", and an empty path gives ".".
[[nodiscard]] std::string LastElement(std::string_view path);

}  // namespace mavo::text
