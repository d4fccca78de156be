#include "sys/secret_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "text/system_error.h"

namespace mavo::sys {

text::Result<Fd> SecretPipe(std::string_view bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return text::Fail("pipe: " + text::SystemText(errno));
  }
  Fd read_end(ends[0]);
  const Fd write_end(ends[1]);
  // A pipe holds 64 KiB unless the user already holds many pipes; ask for
  // room enough first, and take what the kernel gives.
  const int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
  if (capacity >= 0 && bytes.size() > static_cast<std::size_t>(capacity)) {
    (void)::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(bytes.size()));
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(write_end.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return text::Fail("pipe: the passphrase does not fit into it");
    if (n < 0) return text::Fail("write pipe: " + text::SystemText(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The reader's end blocks as any file does.
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) & ~O_NONBLOCK);
  return read_end;
}

}  // namespace mavo::sys
