/*
 * Runs read and write through RetryOnEintr; WriteAll shrinks its view by what each write took.
 */
#include "sys/io.h"

#include <unistd.h>

namespace mavo::sys {

ssize_t ReadSome(int fd, char* buf, std::size_t size) {
  return RetryOnEintr([&] { return ::read(fd, buf, size); });
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return errno;
    // Nothing was taken, so going round again might never end.
    if (n == 0) return ENOSPC;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace mavo::sys
