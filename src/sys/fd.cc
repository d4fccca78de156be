#include "sys/fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace mavo::sys {

void Fd::Reset() {
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ThroughDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Fd Reopen(int fd, int flags) {
  return Fd(::open(ThroughDescriptor(fd).c_str(), flags | O_CLOEXEC));
}

Inherited::Inherited(int fd) : fd_(fd) {
  ::fcntl(fd_, F_SETFD, ::fcntl(fd_, F_GETFD) & ~FD_CLOEXEC);
}

Inherited::~Inherited() { ::fcntl(fd_, F_SETFD, ::fcntl(fd_, F_GETFD) | FD_CLOEXEC); }

std::string Inherited::path() const { return "/dev/fd/" + std::to_string(fd_); }

}  // namespace mavo::sys
