// Where the running program's own executable is, as the kernel links it from
// /proc/self/exe (read under a prefix, a fixture tree in tests).
#pragma once

#include <optional>
#include <string>

#include "sys/prefix.h"

namespace mavo::sys {

// The executable's absolute path; none when the link cannot be read whole.
[[nodiscard]] std::optional<std::string> OwnExecutable(const Prefix& prefix);

}  // namespace mavo::sys
