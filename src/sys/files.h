// Whole-file reads and path look-ups, reporting failures the way the tool
// words them ("open PATH: reason", "read PATH: reason").
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::sys {

// The whole content of a file.
[[nodiscard]] text::Result<std::string> ReadFile(const std::string& path);

// Whether the path can be looked up, following symbolic links.
[[nodiscard]] bool Exists(const std::string& path);

}  // namespace mavo::sys
