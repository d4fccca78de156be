#include "cli/fill_meter.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "size/size.h"

namespace mavo::cli {
namespace {

constexpr std::int64_t kMiB = 1048576;

using Stage = chest::FillProgress::Stage;

// Feeds a meter the way a fill of 4 MiB would, slowly enough for one redraw,
// then the final flush and the end.
[[noreturn]] void FeedAMeter(int err_fd) {
  ::dup2(err_fd, STDERR_FILENO);
  const chest::FillMeter meter = StderrFillMeter();
  const auto tell = [&](Stage stage, std::int64_t on_disk) {
    meter({.stage = stage, .on_disk = on_disk, .size = 4 * kMiB});
  };
  tell(Stage::kWriting, kMiB);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tell(Stage::kWriting, 2 * kMiB);
  // Too soon after the last redraw to draw again.
  tell(Stage::kWriting, 3 * kMiB);
  tell(Stage::kFlushing, 3 * kMiB);
  tell(Stage::kEnded, 4 * kMiB);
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
  const std::string tail = "/s\x1b[K\rwriting the last of it to the disk\u2026\x1b[K\r\x1b[K";
  ASSERT_GE(out.size(), head.size() + tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // One redraw only before the flush: the rate is the one text between them.
  EXPECT_EQ(out.find('\r', 1), out.size() - tail.size() + 5);
}

TEST(MeterLine, GivesTheTimeLeftOnceTheRateHasSettled) {
  using std::chrono::seconds;
  const chest::FillProgress p{.on_disk = 760 * kMiB, .size = 2048 * kMiB};
  EXPECT_EQ(MeterLine({.size = 2048 * kMiB}, 0, seconds(1)), "0% 0 bytes of 2 GB");
  EXPECT_EQ(MeterLine(p, 40 * kMiB, seconds(1)), "37% 760 MB of 2 GB, 40 MB/s");
  EXPECT_EQ(MeterLine(p, 200 * kMiB, seconds(5)), "37% 760 MB of 2 GB, 40 MB/s, about 35 s left");
  EXPECT_EQ(MeterLine(p, 20 * kMiB, seconds(10)), "37% 760 MB of 2 GB, 2 MB/s, about 11 min left");
  // Counts past 2^31 and 2^32 bytes, where 32-bit arithmetic would wrap.
  const chest::FillProgress big{.on_disk = 3073 * kMiB, .size = 4100 * kMiB};
  EXPECT_EQ(MeterLine(big, 3073 * kMiB, seconds(8)),
            "74% 3 GB of 4 GB, 384.1 MB/s, about 5 s left");
}

TEST(TimeLeft, RoundsToWordsAPersonReadsAtAGlance) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "about 5 s left"},       {3, "about 5 s left"},    {41, "about 45 s left"},
      {59.4, "about 60 s left"},   {60, "about 1 min left"}, {150, "about 3 min left"},
      {3569, "about 59 min left"}, {3600, "about 1 h left"}, {4500, "about 1 h 15 min left"},
      {86400, "about 24 h left"},
  };
  for (const auto& [seconds, want] : cases) EXPECT_EQ(TimeLeft(seconds), want) << seconds;
}

TEST(StderrFillMeter, DrawsNothingWhenStandardErrorIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(Drawn(fds[1], fds[0]), "");
}

}  // namespace
}  // namespace mavo::cli
