// Where the running program's own executable is, as the kernel links it from
// /proc/self/exe. This process's own file is no kernel state a test stands
// in for, so it is read by that name and never under a prefix: qemu-user,
// which runs the tool on other processors' kernels in tests, answers for the
// program it runs only at that name.
#pragma once

#include <optional>
#include <string>

namespace mavo::sys {

// The executable's absolute path; none when the link cannot be read whole.
[[nodiscard]] std::optional<std::string> OwnExecutable();

}  // namespace mavo::sys
