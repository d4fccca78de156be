// A path as the user typed it, made absolute against the working directory.
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::sys {

// The path joined to the working directory when relative, then cleaned
// lexically (text::CleanPath): links are not resolved.
[[nodiscard]] text::Result<std::string> Absolute(std::string_view path);

}  // namespace mavo::sys
