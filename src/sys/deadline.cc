/*
 * Turns spans of time into points on the monotonic clock, and those back into timeouts for poll.
 */
#include "sys/deadline.h"

#include <algorithm>
#include <limits>

namespace mavo::sys {

Deadline After(std::chrono::milliseconds within, std::chrono::milliseconds grace) {
  return {.at = Clock::now() + within, .grace = grace};
}

int PollTimeout(std::optional<Clock::time_point> at) {
  if (!at) return -1;
  const Clock::duration left = *at - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded down, 0.4 ms left would become 0 and poll would return at once; rounded up it becomes
  // 1.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

}  // namespace mavo::sys
