// The meter shown while a chest is filled: one line on the terminal, redrawn
// in place a few times a second with what has reached the disk, its rate and
// the time left, then a line for the final flush, erased when the fill ends,
// so that only the progress lines stay behind. Nothing is drawn when standard
// error is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "chest/fill.h"

namespace mavo::cli {

// A meter for the make command: draws on standard error when it is a
// terminal, does nothing otherwise. The returned function must not outlive
// the current command.
[[nodiscard]] chest::FillMeter StderrFillMeter();

// The clock a meter reads: the steady clock in use, a hand-moved one in tests.
using MeterClock = std::function<std::chrono::steady_clock::time_point()>;

// A meter that draws on the terminal open on fd, timed by now.
[[nodiscard]] chest::FillMeter TerminalFillMeter(int fd, MeterClock now);

// The meter's line for a fill that has written since_start bytes out to the
// disk in elapsed: "37% 760 MB of 2 GB, 41 MB/s, about 2 min left".
[[nodiscard]] std::string MeterLine(const chest::FillProgress& progress, std::int64_t since_start,
                                    std::chrono::steady_clock::duration elapsed);

// The time a rest of so many seconds will take, in round words: "about 45 s
// left", "about 2 min left", "about 1 h 5 min left".
[[nodiscard]] std::string TimeLeft(double seconds);

}  // namespace mavo::cli
