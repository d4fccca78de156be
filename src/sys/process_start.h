// This process as the kernel tells it apart from every other, even one that
// takes its pid later: the pid and the start time, from /proc/self/stat
// (read under a prefix, a fixture tree in tests).
#pragma once

#include <optional>
#include <string>

#include "sys/prefix.h"

namespace mavo::sys {

struct ProcessStart {
  // Both in decimal digits, as the kernel writes them.
  std::string pid;
  // Clock ticks since boot.
  std::string start_time;
};

// None when the file cannot be read as expected.
[[nodiscard]] std::optional<ProcessStart> ThisProcessStart(const Prefix& prefix);

}  // namespace mavo::sys
