// The moment by which a program the tool waits for must have ended. It is
// kept on the monotonic clock, so that setting the wall clock (as a board
// without a battery does once it reaches a time server) moves no deadline.
#pragma once

#include <chrono>
#include <optional>

namespace mavo::sys {

using Clock = std::chrono::steady_clock;

// How long a program whose time is up has to end on its own once it has been
// asked to (SIGTERM), before it is killed: long enough for cryptsetup or
// mkfs.btrfs to let go of what they hold, short beside any step's deadline.
inline constexpr std::chrono::milliseconds kGrace{5000};

struct Deadline {
  Clock::time_point at;
  std::chrono::milliseconds grace = kGrace;
};

// The deadline `within` from now.
[[nodiscard]] Deadline After(std::chrono::milliseconds within,
                             std::chrono::milliseconds grace = kGrace);

// poll's timeout until `at`: milliseconds, rounded up so that a wait never
// ends before the deadline; 0 once it has passed; -1 (no limit) without one.
[[nodiscard]] int PollTimeout(std::optional<Clock::time_point> at);

}  // namespace mavo::sys
