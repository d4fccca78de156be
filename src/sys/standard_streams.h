// The three standard streams as the tool was started with them. One that
// came closed (`>&-`, `2>&-`) is opened on /dev/null at once, before anything
// else, so that no descriptor the tool makes takes its number: a pipe that
// carries a secret, handed to a program as /dev/fd/1, would otherwise be read
// by it as its own output. Writing to such a stream still fails, as writing
// to a closed one does (sys/output.h).
#pragma once

#include "text/error.h"

namespace mavo::sys {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, and
// remembers which were. Called once, first thing in the process; it fails
// only when /dev/null cannot be opened.
[[nodiscard]] text::Result<void> TakeStandardStreams();

// Whether descriptor fd (0, 1 or 2) was closed when the tool started.
[[nodiscard]] bool CameClosed(int fd);

}  // namespace mavo::sys
