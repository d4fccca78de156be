// The kernel's log as /dev/kmsg gives it (under a root directory, a fixture
// file in tests): the messages logged from a moment on. The kernel names
// there what it found wrong while it worked for the tool, such as the files
// a scrub found damaged. Reading it needs root where, as on Debian, the log
// is kept from ordinary users.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.h"
#include "sys/prefix.h"

namespace mavo::sys {

class KernelLog {
 public:
  // The log from now on: Since gives what is logged after this moment. A log
  // that cannot be opened gives nothing.
  [[nodiscard]] static KernelLog FromNow(const Prefix& prefix);

  // The messages logged since FromNow, in order, each without its record's
  // prefix and with the kernel's escapes undone. A record the kernel
  // dropped before it was read (the log runs over) is missing.
  [[nodiscard]] std::vector<std::string> Since();

 private:
  explicit KernelLog(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// The message of one line of /dev/kmsg: a record reads "6,551,50395270,-;"
// and then its message, in which the kernel writes a byte that does not
// print plainly, and a backslash, as \xHH. None for any other line: the
// lines of KEY=value that may follow a record begin with a blank.
[[nodiscard]] std::optional<std::string> KernelMessage(std::string_view line);

}  // namespace mavo::sys
