// How much memory this machine can give a new process, as the kernel reports
// it: what /proc/meminfo says is available, and the room left under the
// memory limit of the tool's control group (and of every group above it),
// where one is set, as in a container or a service. Read under a root, so
// that tests point it at a fixture tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/root.h"

namespace mavo::sys {

// The fewest bytes of the figures that can be read; none when none can.
[[nodiscard]] std::optional<std::int64_t> AvailableMemory(const Root& root = Root());

// How many processes the kernel has ended for want of memory since it
// started (oom_kill in /proc/vmstat, which counts the kills in control
// groups too); none when that cannot be read.
[[nodiscard]] std::optional<std::int64_t> OutOfMemoryKills(const Root& root = Root());

// The number that follows name in a text of "name value" lines (meminfo's
// "MemAvailable:  123 kB" with name "MemAvailable:", vmstat's "oom_kill 3");
// none when no such line has a plain number.
[[nodiscard]] std::optional<std::int64_t> ValueOf(std::string_view text, std::string_view name);

}  // namespace mavo::sys
