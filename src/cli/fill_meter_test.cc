#include "cli/fill_meter.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "size/size.h"

namespace mavo::cli {
namespace {

constexpr std::int64_t kMiB = 1048576;

using Stage = chest::FillProgress::Stage;

// All that can be read from fd until its end (or, for a pty, EIO once the
// other side is gone); closes fd.
std::string ReadToEnd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n = 0; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// What a meter timed by a hand-moved clock draws for a fill of 4 MiB: a
// piece, a second piece 300 ms later, a third too soon after it to redraw,
// then the final flush and the end.
std::string DrawnOverTime() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  auto now = std::chrono::steady_clock::time_point{};
  const chest::FillMeter meter = TerminalFillMeter(fds[1], [&now] { return now; });
  const auto tell = [&](Stage stage, std::int64_t on_disk) {
    meter({.stage = stage, .on_disk = on_disk, .size = 4 * kMiB});
  };
  tell(Stage::kWriting, kMiB);
  now += std::chrono::milliseconds(300);
  tell(Stage::kWriting, 2 * kMiB);
  now += std::chrono::milliseconds(100);
  tell(Stage::kWriting, 3 * kMiB);
  tell(Stage::kFlushing, 3 * kMiB);
  tell(Stage::kEnded, 4 * kMiB);
  ::close(fds[1]);
  return ReadToEnd(fds[0]);
}

TEST(TerminalFillMeter, RedrawsOneLineInPlaceAndErasesItAtTheEnd) {
  const std::string out = DrawnOverTime();
  // 1 MiB in 300 ms since the first piece.
  const std::string redraw = "\r50% " + size::Write(2 * kMiB) + " of " + size::Write(4 * kMiB) +
                             ", " + size::Write(kMiB * 10 / 3) + "/s\x1b[K";
  const std::string flush = "\rwriting the last of it to the disk\u2026\x1b[K";
  EXPECT_EQ(out, redraw + flush + "\r\x1b[K");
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

// What the meter of a child whose standard error is err_fd draws through a
// flush and the end, read through read_fd.
std::string DrawnOnStandardError(int err_fd, int read_fd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_fd, STDERR_FILENO);
    const chest::FillMeter meter = StderrFillMeter();
    for (const Stage stage : {Stage::kWriting, Stage::kFlushing, Stage::kEnded}) {
      meter({.stage = stage, .on_disk = kMiB, .size = 4 * kMiB});
    }
    std::_Exit(0);
  }
  ::close(err_fd);
  std::string out = ReadToEnd(read_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(StderrFillMeter, DrawsOnATerminalAndNothingElsewhere) {
  int master = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DrawnOnStandardError(terminal, master),
            "\rwriting the last of it to the disk\u2026\x1b[K\r\x1b[K");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(DrawnOnStandardError(fds[1], fds[0]), "");
}

}  // namespace
}  // namespace mavo::cli
