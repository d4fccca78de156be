// Lines leave the tool at once, each as one write, so that standard output
// and standard error keep the order in which they were produced. A line on
// standard output that cannot be written ends the command with a failure, as
// careful tools do: the first such failure is kept for Dispatch to end by
// (OutputFailure), and the lines that must be out before a command goes on
// are written with Written, which says at once. A line on standard error
// that cannot be written is let go: there is nowhere left to say so.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "text/error.h"

namespace mavo::sys {

// Writes all of text to fd, retrying short writes and EINTR. A failure on
// standard output is kept (OutputFailure); any other is let go.
void WriteOut(int fd, std::string_view text);

// Writes the parts to fd in one call (writev), each from where it lies, so
// that a secret among them is copied nowhere; the failure reads "write
// standard output: no space left on device" (or "standard error", or
// "descriptor N"), and is kept as WriteOut keeps it. A stream that came
// closed (TakeStandardStreams) fails with EBADF, though /dev/null stands in
// for it.
[[nodiscard]] text::Result<void> Written(int fd, std::initializer_list<std::string_view> parts);

// When fd is a file, what was written to it is forced to the storage device
// ("sync standard output: input/output error" when that fails); a pipe or a
// terminal has nothing to force.
[[nodiscard]] text::Result<void> Synced(int fd);

// The first write to standard output that failed, if any did.
[[nodiscard]] std::optional<text::Error> OutputFailure();

}  // namespace mavo::sys
