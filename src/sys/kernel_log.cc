#include "sys/kernel_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sys/io.h"

namespace mavo::sys {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every record is at most this long: the kernel's own limit for one read of
// /dev/kmsg is below it.
constexpr std::size_t kRecordBuffer = 16384;

}  // namespace

std::optional<std::string> KernelMessage(std::string_view line) {
  if (line.empty() || line.front() == ' ') return std::nullopt;
  const std::size_t semicolon = line.find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = line.substr(0, semicolon);
  if (prefix.find_first_not_of("0123456789,-+cx") != std::string_view::npos) return std::nullopt;
  const std::string_view escaped = line.substr(semicolon + 1);
  std::string message;
  message.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x') {
      const int high = HexDigit(escaped[i + 2]);
      const int low = HexDigit(escaped[i + 3]);
      if (high >= 0 && low >= 0) {
        message += static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    message += escaped[i];
  }
  return message;
}

KernelLog KernelLog::FromNow(const Prefix& prefix) {
  // Never waits: at the end of the log a read says so at once.
  Fd fd(::open(prefix("/dev/kmsg").c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.valid() && ::lseek(fd.get(), 0, SEEK_END) < 0) fd.Reset();
  return KernelLog(std::move(fd));
}

std::vector<std::string> KernelLog::Since() {
  std::vector<std::string> messages;
  if (!fd_.valid()) return messages;
  // /dev/kmsg gives one whole record a read; a plain file, as many as fit,
  // and a line may then run over into the next read.
  std::string pending;
  std::string buf(kRecordBuffer, '\0');
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd_.get(), buf.data(), buf.size()); });
    if (n < 0 && errno == EPIPE) continue;  // records dropped meanwhile: on with the next
    if (n <= 0) break;
    pending.append(buf, 0, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (std::optional<std::string> message =
              KernelMessage(std::string_view(pending).substr(start, end - start))) {
        messages.push_back(std::move(*message));
      }
    }
    pending.erase(0, start);
  }
  return messages;
}

}  // namespace mavo::sys
