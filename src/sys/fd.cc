#include "sys/fd.h"

#include <unistd.h>

namespace mavo::sys {

void Fd::Reset() {
  // close is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace mavo::sys
