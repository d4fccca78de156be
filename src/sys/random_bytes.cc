/*
 * Asks getrandom again for whatever part of the span is still unfilled, until nothing is left or a
 * call fails.
 */
#include "sys/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "text/system_error.h"

namespace mavo::sys {

text::Result<void> RandomBytes(std::span<unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return text::Fail(text::Error("getrandom: " + text::SystemText(errno), errno));
    // A call may deliver fewer bytes than asked.
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace mavo::sys
