/*
 * Writes a text to a descriptor until none is left or an error stops it.
 */
#include "text/output.h"

#include <unistd.h>

#include <cerrno>

namespace mavo::text {

void WriteOut(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // Interrupted before writing anything: the same bytes again.
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace mavo::text
