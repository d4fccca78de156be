/*
 * Text goes out through writev until nothing is left, and a failure becomes an error that names
 * the stream. WriteOut and Written share WriteParts, while Kept builds the error for writes and
 * syncs alike and records the first one on standard output, where OutputFailure finds it for the
 * rest of the process.
 */
#include "sys/output.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sys/io.h"
#include "sys/standard_streams.h"
#include "text/system_error.h"

namespace mavo::sys {
namespace {

std::optional<text::Error>& Failure() {
  static std::optional<text::Error> failure;
  return failure;
}

std::string StreamName(int fd) {
  if (fd == STDOUT_FILENO) return "standard output";
  if (fd == STDERR_FILENO) return "standard error";
  return "descriptor " + std::to_string(fd);
}

// The parts, all of them, as few calls as the descriptor takes: 0, or the
// errno of the failure. A call that takes nothing counts as ENOSPC.
int WriteParts(int fd, std::initializer_list<std::string_view> parts) {
  if (CameClosed(fd)) return EBADF;
  std::vector<iovec> left;
  for (const std::string_view part : parts) {
    // Empty parts are left out, so a call that returns 0 means the descriptor took nothing, not
    // that there was nothing to write.
    if (!part.empty()) left.push_back({const_cast<char*>(part.data()), part.size()});
  }
  std::size_t first = 0;
  while (first < left.size()) {
    const ssize_t n = RetryOnEintr(
        [&] { return ::writev(fd, left.data() + first, static_cast<int>(left.size() - first)); });
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    auto written = static_cast<std::size_t>(n);
    // Passes over the parts written whole, then trims the one cut short: with parts of 5 and 10
    // bytes and 8 written, the second goes on from its byte 3 with 7 left.
    while (first < left.size() && written >= left[first].iov_len) {
      written -= left[first].iov_len;
      ++first;
    }
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + written;
      left[first].iov_len -= written;
    }
  }
  return 0;
}

text::Error Kept(int fd, std::string_view operation, int errnum) {
  text::Error error(std::string(operation) + " " + StreamName(fd) + ": " + text::SystemText(errnum),
                    errnum);
  if (fd == STDOUT_FILENO && !Failure()) Failure() = error;
  return error;
}

}  // namespace

void WriteOut(int fd, std::string_view text) { (void)Written(fd, {text}); }

text::Result<void> Written(int fd, std::initializer_list<std::string_view> parts) {
  if (const int failed = WriteParts(fd, parts); failed != 0) {
    return text::Fail(Kept(fd, "write", failed));
  }
  return {};
}

text::Result<void> Synced(int fd) {
  struct stat st {};
  // A descriptor that can't be examined is treated like a pipe: nothing to force, and no failure.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (RetryOnEintr([&] { return ::fsync(fd); }) != 0) return text::Fail(Kept(fd, "sync", errno));
  return {};
}

std::optional<text::Error> OutputFailure() { return Failure(); }

}  // namespace mavo::sys
