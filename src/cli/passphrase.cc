#include "cli/passphrase.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "keepers/deadlines.h"
#include "keepers/runner.h"
#include "sys/child_wait.h"
#include "sys/deadline.h"
#include "sys/fd.h"
#include "sys/interrupts.h"
#include "sys/io.h"
#include "sys/output.h"
#include "sys/program_search.h"
#include "sys/spawn.h"
#include "sys/user_rights.h"
#include "text/recovery_key_form.h"
#include "text/system_error.h"

namespace mavo::cli {
namespace {

constexpr const char* kTerminal = "/dev/tty";
constexpr std::size_t kFirstCapacity = 256;
// Far more than any passphrase, and little enough that a file such as
// /dev/zero cannot make the tool take all the memory there is.
constexpr std::size_t kLongestFile = std::size_t{64} * 1024;
constexpr const char* kNoPassphrase = "no passphrase was given";

// Grows the buffer so that it holds at least want bytes, wiping the old
// storage instead of leaving a copy of the secret on the heap.
void ReserveWiping(std::string& buffer, std::size_t want) {
  if (want <= buffer.capacity()) return;
  std::string bigger;
  bigger.reserve(std::max(want, 2 * buffer.capacity()));
  bigger.append(buffer);
  buffer.resize(buffer.capacity());
  ::explicit_bzero(buffer.data(), buffer.size());
  buffer.swap(bigger);
}

void TrimLineEnds(std::string& bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
}

// "60 seconds", or for a wait shorter than a second (as tests take) "300 ms".
std::string Words(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms < 1000 || ms % 1000 != 0) return std::to_string(ms) + " ms";
  return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// Opened without waiting, since opening a FIFO that has no writer yet waits
// for one for as long as it takes; the reads then wait in poll, at most
// `wait` for each next bytes. A regular file is always ready.
text::Result<sys::Secret> FromFile(const std::string& path, const sys::Owner& owner,
                                   std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  sys::Fd fd;
  {
    // Opened with the owner's rights: root running for a user reads only a
    // file that user may read.
    const sys::UserRights rights(owner);
    if (auto taken = rights.Taken(); !taken) return text::Fail(taken.error());
    fd = sys::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  }
  if (!fd.valid()) return text::Fail(text::FileError("open", path, errno));
  sys::Secret secret;
  std::string& buffer = secret.buffer();
  ReserveWiping(buffer, kFirstCapacity);
  Clock::time_point deadline = Clock::now() + wait;
  // A FIFO reads as ended (0) until its first writer comes, and poll shows no
  // hang-up until that writer has gone again. So an end counts only once poll
  // said there was something to see, or after bytes: some kernels never show
  // a hang-up for a writer that went before the file was opened, as the one
  // of a shell's <(...) may.
  bool heard = false;
  // One byte beyond the bound tells a file that is too long from one that
  // just fills it.
  while (buffer.size() <= kLongestFile) {
    if (buffer.size() == buffer.capacity()) ReserveWiping(buffer, buffer.size() + 1);
    // Read straight into the spare capacity, so the bytes live nowhere else.
    const std::size_t used = buffer.size();
    buffer.resize(std::min(buffer.capacity(), kLongestFile + 1));
    const ssize_t n = sys::ReadSome(fd.get(), buffer.data() + used, buffer.size() - used);
    const int error = errno;
    buffer.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      deadline = Clock::now() + wait;
      continue;
    }
    if (n < 0 && error != EAGAIN) return text::Fail(text::FileError("read", path, error));
    if (n == 0 && (heard || !buffer.empty())) {
      TrimLineEnds(buffer);
      if (buffer.empty()) return text::Fail(kNoPassphrase);
      return secret;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd.get(), POLLIN, 0};
    const int polled = left <= 0 ? 0 : ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno != EINTR) return text::Fail(text::FileError("poll", path, errno));
    if (polled > 0) heard = true;
    if (polled == 0) {
      if (buffer.empty()) {
        return text::Fail("the passphrase file " + path + " gave no passphrase within " +
                          Words(wait));
      }
      return text::Fail("the passphrase file " + path + " did not end within " + Words(wait) +
                        " of its last bytes");
    }
  }
  return text::Fail("the passphrase file " + path + " holds more than 64 KB; I read no further");
}

// Echo switched off for as long as it lives, when off() says it could be;
// switched on again afterwards, followed by the line feed that the user
// typed but the terminal did not show.
class EchoOff {
 public:
  EchoOff(int tty, const sys::Interrupt& interrupt, const sys::Prefix& prefix)
      : tty_(tty),
        interrupt_(interrupt),
        prefix_(prefix),
        off_(stty(tty, "-echo", interrupt, prefix).has_value()) {}
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (!off_) return;
    (void)stty(tty_, "echo", interrupt_, prefix_);
    sys::WriteOut(tty_, "\n");
  }
  [[nodiscard]] bool off() const { return off_; }

 private:
  int tty_;
  const sys::Interrupt& interrupt_;
  const sys::Prefix& prefix_;
  bool off_;
};

}  // namespace

text::Result<void> stty(int tty, const std::string& setting, const sys::Interrupt& interrupt,
                        const sys::Prefix& prefix) {
  const text::Result<std::string> program = sys::FindSystemProgram("stty", prefix);
  if (!program) return text::Fail(program.error());
  const sys::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null.valid()) return text::Fail(text::FileError("open", "/dev/null", errno));
  const text::Result<pid_t> pid =
      sys::Spawn(*program, {"stty", setting},
                 {.stdio = {tty, null.get(), null.get()}, .as = {}, .group = sys::Group::kTool});
  if (!pid) return text::Fail(pid.error());
  const sys::Waited waited = sys::Wait(*pid, interrupt, sys::After(keepers::kTerminalSetting));
  if (waited.overdue) return text::Fail(keepers::Overdue("stty", keepers::kTerminalSetting));
  const std::string end = sys::DescribeEnd(waited.status);
  if (!end.empty()) return text::Fail("stty: " + end);
  return {};
}

Line readLine(int tty, const sys::Interrupt& interrupt) {
  Line line;
  std::string& buffer = line.bytes.buffer();
  ReserveWiping(buffer, kFirstCapacity);
  // An interrupt ends the wait for a key; the command ends by it once the
  // terminal is put right.
  for (;;) {
    std::array<pollfd, 2> ready = {{{tty, POLLIN, 0}, {interrupt.fd(), POLLIN, 0}}};
    const int waited = ::poll(ready.data(), ready.size(), -1);
    if (waited < 0 && errno == EINTR) continue;
    if (interrupt.Came()) {
      line.error = text::FileError("read", kTerminal, EINTR);
      return line;
    }
    char byte = 0;
    const ssize_t n = ::read(tty, &byte, 1);
    if (n == 1) {
      if (byte == '\n') return line;
      ReserveWiping(buffer, buffer.size() + 1);
      buffer.push_back(byte);
      byte = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    line.error = n == 0 ? text::Error("EOF") : text::FileError("read", kTerminal, errno);
    return line;
  }
}

bool FromAFile(const char* variable) {
  const char* file = std::getenv(variable);
  return file != nullptr && *file != '\0';
}

sys::Secret InKeyForm(sys::Secret typed) {
  sys::Secret printed(std::string(text::kRecoveryKeyLength, '\0'));
  const std::span<char, text::kRecoveryKeyLength> form(printed.buffer().data(),
                                                       text::kRecoveryKeyLength);
  if (!text::AsRecoveryKey(typed.view(), form)) return typed;
  return printed;
}

text::Result<sys::Secret> passphrase(std::string_view prompt, const sys::Owner& owner,
                                     const sys::Interrupt& interrupt, const sys::Prefix& prefix,
                                     std::chrono::milliseconds file_wait, const char* variable) {
  const char* file = std::getenv(variable);
  if (file != nullptr && *file != '\0') {
    text::Result<sys::Secret> read = FromFile(file, owner, file_wait);
    if (!read) return read;
    return InKeyForm(std::move(*read));
  }

  const sys::Fd tty(::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    return text::Fail("a passphrase is needed and there is no terminal to ask on; set " +
                      std::string(variable));
  }
  Line line;
  {
    const EchoOff echo(tty.get(), interrupt, prefix);
    // Whatever is typed would show on the screen for anyone to see.
    if (!echo.off()) {
      return text::Fail(
          "I could not switch off echo on the terminal, so I will not ask for the passphrase "
          "there; put it in a file and name that file in " +
          std::string(variable));
    }
    sys::WriteOut(tty.get(), prompt);
    line = readLine(tty.get(), interrupt);
  }
  if (line.error && line.bytes.empty()) return text::Fail(*std::move(line.error));
  TrimLineEnds(line.bytes.buffer());
  if (line.bytes.empty()) return text::Fail(kNoPassphrase);
  return InKeyForm(std::move(line.bytes));
}

}  // namespace mavo::cli
