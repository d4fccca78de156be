#include "cli/fill_meter.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "size/size.h"

namespace mavo::cli {
namespace {

constexpr std::int64_t kMiB = 1048576;

// Feeds a meter the way a fill of 4 MiB would, slowly enough for one redraw.
[[noreturn]] void FeedAMeter(int err_fd) {
  ::dup2(err_fd, STDERR_FILENO);
  const chest::FillMeter meter = StderrFillMeter();
  meter(kMiB, 4 * kMiB);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  meter(2 * kMiB, 4 * kMiB);
  // Too soon after the last redraw to draw again.
  meter(3 * kMiB, 4 * kMiB);
  meter(-1, 4 * kMiB);
  std::_Exit(0);
}

// What a child feeding the meter wrote on err_fd, read through read_fd.
std::string Drawn(int err_fd, int read_fd) {
  const pid_t pid = ::fork();
  if (pid == 0) FeedAMeter(err_fd);
  ::close(err_fd);
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // end of file, or EIO once the pty's other side is gone
    }
  }
  ::close(read_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(StderrFillMeter, RedrawsOneLineInPlaceAndErasesItAtTheEnd) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);

  const std::string out = Drawn(terminal, master);

  const std::string head = "\r50% " + size::Write(2 * kMiB) + " of " + size::Write(4 * kMiB) + ", ";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;
  const std::string tail = "/s\x1b[K\r\x1b[K";
  ASSERT_GE(out.size(), head.size() + tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // One redraw only: the rate is the one text between them.
  EXPECT_EQ(out.find('\r', 1), out.size() - 4);
}

TEST(StderrFillMeter, DrawsNothingWhenStandardErrorIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(Drawn(fds[1], fds[0]), "");
}

}  // namespace
}  // namespace mavo::cli
