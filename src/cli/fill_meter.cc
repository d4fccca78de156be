#include "cli/fill_meter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "size/size.h"
#include "sys/output.h"

namespace mavo::cli {
namespace {

using Clock = std::chrono::steady_clock;
using Stage = chest::FillProgress::Stage;

// Redrawing more often than this only costs writes to the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Before this much time has passed the rate still swings with the first
// write-outs, and a time left worked out from it would jump about.
constexpr auto kRateSettles = std::chrono::seconds(5);

class TerminalMeter {
 public:
  TerminalMeter(int fd, MeterClock now) : fd_(fd), now_(std::move(now)) {}

  void operator()(const chest::FillProgress& p) {
    const Clock::time_point now = now_();
    switch (p.stage) {
      case Stage::kEnded:
        if (drawn_) sys::WriteOut(fd_, "\r\x1b[K");
        drawn_ = false;
        return;
      case Stage::kFlushing:
        // The last steps go out now, and the fsync may take a while: say so
        // rather than stand still at the last figure.
        draw("writing the last of it to the disk\u2026");
        return;
      case Stage::kWriting:
        break;
    }
    // The clock starts at the first piece, not when the meter was made: the
    // passphrase prompts may lie in between.
    if (!started_) {
      started_ = true;
      start_ = last_ = now;
      start_on_disk_ = p.on_disk;
      return;
    }
    if (now - last_ < kRedrawEvery) return;
    last_ = now;
    draw(MeterLine(p, p.on_disk - start_on_disk_, now - start_));
  }

 private:
  void draw(const std::string& line) {
    drawn_ = true;
    sys::WriteOut(fd_, "\r" + line + "\x1b[K");
  }

  int fd_;
  MeterClock now_;
  bool started_ = false;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
  std::int64_t start_on_disk_ = 0;
};

}  // namespace

std::string TimeLeft(double seconds) {
  const std::int64_t whole = std::llround(seconds);
  if (whole < 60)
    return "about " + std::to_string(std::max<std::int64_t>(5, (whole + 4) / 5 * 5)) + " s left";
  const std::int64_t minutes = (whole + 30) / 60;
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  const std::string hours = "about " + std::to_string(minutes / 60) + " h";
  return minutes % 60 == 0 ? hours + " left"
                           : hours + " " + std::to_string(minutes % 60) + " min left";
}

// The rate is that of the bytes written out since the first piece; the time
// left is worked out from it only once it has settled.
std::string MeterLine(const chest::FillProgress& p, std::int64_t since_start,
                      Clock::duration elapsed) {
  const std::int64_t percent = p.size > 0 ? p.on_disk * 100 / p.size : 100;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? static_cast<double>(since_start) / seconds : 0;
  std::string line =
      std::to_string(percent) + "% " + size::Write(p.on_disk) + " of " + size::Write(p.size);
  // Until the first step has been written out there is no rate to speak of.
  if (since_start <= 0) return line;
  line += ", " + size::Write(static_cast<std::int64_t>(rate)) + "/s";
  if (elapsed >= kRateSettles) {
    line += ", " + TimeLeft(static_cast<double>(p.size - p.on_disk) / rate);
  }
  return line;
}

chest::FillMeter TerminalFillMeter(int fd, MeterClock now) {
  // std::function needs a copyable target; the meter's state is shared by
  // the copies.
  auto meter = std::make_shared<TerminalMeter>(fd, std::move(now));
  return [meter](const chest::FillProgress& p) { (*meter)(p); };
}

chest::FillMeter StderrFillMeter() {
  if (::isatty(STDERR_FILENO) != 1) return [](const chest::FillProgress&) {};
  return TerminalFillMeter(STDERR_FILENO, [] { return Clock::now(); });
}

}  // namespace mavo::cli
