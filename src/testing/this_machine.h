// The prefix under which a test reads this machine's own files, for the
// tests that look at the real kernel, the real /proc or the programs
// installed here rather than at a fixture tree.
#pragma once

#include "sys/prefix.h"

namespace mavo::testing {

[[nodiscard]] inline sys::Prefix ThisMachine() { return sys::Prefix("/"); }

}  // namespace mavo::testing
