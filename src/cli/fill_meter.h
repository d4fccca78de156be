// The meter shown while a chest is filled: one line on the terminal, redrawn
// in place a few times a second and erased when the fill ends, so that only
// the progress lines stay behind. Nothing is drawn when standard error is not
// a terminal.
#pragma once

#include <cstdint>

#include "chest/lifecycle.h"

namespace mavo::cli {

// A meter for the make command: draws on standard error when it is a
// terminal, does nothing otherwise. The returned function must not outlive
// the current command.
[[nodiscard]] chest::FillMeter StderrFillMeter();

}  // namespace mavo::cli
