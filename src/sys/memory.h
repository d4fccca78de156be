// How much memory this machine can give a new process, as the kernel reports
// it: what /proc/meminfo says is available and how much swap is free, and
// the room left under the limits of the tool's control group and of every
// group above it up to the top one it can see (the host's, or a container's
// own), where one is set, as in a container or a service. Read under a root,
// so that tests point it at a fixture tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/prefix.h"

namespace mavo::sys {

struct MemoryRoom {
  // The bytes a process can have in memory without swapping: the fewest of
  // MemAvailable and what each group's memory limit leaves. None when none
  // of these can be read.
  std::optional<std::int64_t> memory;
  // The bytes it can have with the swap it may use besides: memory and the
  // free swap (SwapFree, or less where a group's swap limit leaves less),
  // never more than a first-version group's limit on memory and swap
  // together leaves. Equal to memory where there is no swap; none when
  // memory is.
  std::optional<std::int64_t> with_swap;
  bool operator==(const MemoryRoom&) const = default;
};

[[nodiscard]] MemoryRoom AvailableMemory(const Prefix& prefix);

// How many processes of the tool's own control group the kernel has ended
// for want of memory, whether the group's limit or the whole machine ran
// short (oom_kill in the group's memory.events, or in memory.oom_control in
// the first version); none when that cannot be read. Only this group's
// count tells whether one of the tool's own programs was killed: the
// machine's counts every kill, anywhere.
[[nodiscard]] std::optional<std::int64_t> OwnGroupOutOfMemoryKills(const Prefix& prefix);

// The number that follows name in a text of "name value" lines (meminfo's
// "MemAvailable:  123 kB" with name "MemAvailable:", memory.events'
// "oom_kill 3"); none when no such line has a plain number.
[[nodiscard]] std::optional<std::int64_t> ValueOf(std::string_view text, std::string_view name);

}  // namespace mavo::sys
