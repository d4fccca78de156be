#include "sys/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "text/system_error.h"

namespace mavo::sys {
namespace {

// Which of 0, 1 and 2 came closed; set once, before anything reads it.
std::array<bool, 3>& Closed() {
  static std::array<bool, 3> closed{};
  return closed;
}

}  // namespace

text::Result<void> TakeStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the ones below it are open by
    // now; without close-on-exec, as a stream the tool's own children may
    // take over (the ledger program does).
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return text::Fail(text::FileError("open", "/dev/null", errno));
    if (null != fd) {
      const int moved = ::dup2(null, fd);
      ::close(null);
      if (moved < 0) return text::Fail(text::FileError("open", "/dev/null", errno));
    }
    Closed()[static_cast<std::size_t>(fd)] = true;
  }
  return {};
}

bool CameClosed(int fd) { return fd >= 0 && fd < 3 && Closed()[static_cast<std::size_t>(fd)]; }

}  // namespace mavo::sys
