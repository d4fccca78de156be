#include "cli/fill_meter.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "size/size.h"
#include "sys/output.h"

namespace mavo::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Redrawing more often than this only costs writes to the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// "37% 760 MB of 2 GB, 412 MB/s"; the rate is that of the bytes written over
// the elapsed time.
std::string MeterLine(std::int64_t written, std::int64_t size, std::int64_t bytes,
                      Clock::duration elapsed) {
  const std::int64_t percent = size > 0 ? written * 100 / size : 100;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const auto rate =
      static_cast<std::int64_t>(seconds > 0 ? static_cast<double>(bytes) / seconds : 0);
  return std::to_string(percent) + "% " + size::Write(written) + " of " + size::Write(size) + ", " +
         size::Write(rate) + "/s";
}

class TerminalMeter {
 public:
  void operator()(std::int64_t written, std::int64_t size) {
    const Clock::time_point now = Clock::now();
    if (written < 0) {
      if (drawn_) sys::WriteOut(STDERR_FILENO, "\r\x1b[K");
      drawn_ = false;
      return;
    }
    // The clock starts at the first piece, not when the meter was made: the
    // passphrase prompts may lie in between.
    if (!started_) {
      started_ = true;
      start_ = last_ = now;
      start_written_ = written;
      return;
    }
    if (now - last_ < kRedrawEvery) return;
    last_ = now;
    drawn_ = true;
    const std::string line = MeterLine(written, size, written - start_written_, now - start_);
    sys::WriteOut(STDERR_FILENO, "\r" + line + "\x1b[K");
  }

 private:
  bool started_ = false;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
  std::int64_t start_written_ = 0;
};

}  // namespace

chest::FillMeter StderrFillMeter() {
  if (::isatty(STDERR_FILENO) != 1) return [](std::int64_t, std::int64_t) {};
  // std::function needs a copyable target; the meter's state is shared by
  // the copies.
  auto meter = std::make_shared<TerminalMeter>();
  return [meter](std::int64_t written, std::int64_t size) { (*meter)(written, size); };
}

}  // namespace mavo::cli
