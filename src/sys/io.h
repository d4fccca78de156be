// Reads and writes that see a system call through: a call interrupted by a
// signal (EINTR) is made again, and a short write is continued.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace mavo::sys {

// Makes the call again for as long as it fails with EINTR, and gives back its
// last result; for system calls that report a failure as -1 with errno set.
template <class Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Reads up to size bytes into buf: the count read, 0 at the end of the file,
// or -1 with errno set.
[[nodiscard]] ssize_t ReadSome(int fd, char* buf, std::size_t size);

// Writes all of data: 0, or the errno of the failure. A write that takes
// nothing of what is left counts as ENOSPC (a full file).
[[nodiscard]] int WriteAll(int fd, std::string_view data);

}  // namespace mavo::sys
