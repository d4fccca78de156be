// A secret handed to a program as a file it reads (/dev/fd/N) without ever
// being written to a file: the bytes wait in a pipe, which lives in the
// kernel's memory only.
#pragma once

#include <string_view>

#include "sys/fd.h"
#include "text/error.h"

namespace mavo::sys {

// The read end of a pipe that holds exactly bytes and then ends. The write
// end is closed before this returns, so a reader sees the end of the file
// after the last byte and no program the tool starts can write into it.
// Bytes that do not fit into the pipe at once (more than the kernel lets a
// pipe hold) are refused, since no one would read them while the tool waits.
[[nodiscard]] text::Result<Fd> SecretPipe(std::string_view bytes);

}  // namespace mavo::sys
