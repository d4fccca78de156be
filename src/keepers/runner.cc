/*
 * Builds the error texts of runs that were cut short and reduces a run or a text to the part a
 * caller needs.
 */
#include "keepers/runner.h"

namespace mavo::keepers {

text::Result<void> Outcome(const Ran& ran) {
  if (ran.error) return text::Fail(*ran.error);
  return {};
}

std::string Overdue(const std::string& program, std::chrono::milliseconds deadline) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  std::string span;
  // 120 s reads "2 min", but 60 s stays "60 s" and 150 s stays "150 s", being no whole minutes;
  // 1500 ms stays "1500 ms".
  if (deadline >= minutes(2) && deadline % minutes(1) == milliseconds::zero()) {
    span = std::to_string(duration_cast<minutes>(deadline).count()) + " min";
  } else if (deadline % seconds(1) == milliseconds::zero()) {
    span = std::to_string(duration_cast<seconds>(deadline).count()) + " s";
  } else {
    span = std::to_string(deadline.count()) + " ms";
  }
  return program + " did not finish within " + span;
}

std::string Stopped(const std::string& program) { return program + " was stopped"; }

std::string_view firstLine(std::string_view text) {
  // The result views the caller's text, which must outlive it.
  const std::size_t lf = text.find('\n');
  return lf == std::string_view::npos ? text : text.substr(0, lf);
}

}  // namespace mavo::keepers
