// A Runner that records every command line and answers from a script, so
// that keepers and the engine can be tested without running anything.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "keepers/runner.h"
#include "sys/interrupts.h"

namespace mavo::testing {

struct Call {
  std::optional<std::string> input;
  std::string program;
  std::vector<std::string> args;
  sys::Group group = sys::Group::kTool;
  std::chrono::milliseconds deadline{};
  // Run through RunWatched.
  bool watched = false;
};

class RecordingRunner final : public keepers::Runner {
 public:
  // Answers handed out in order; once they run out, every run succeeds with
  // empty output.
  void Answer(keepers::Ran ran) { answers_.push_back(std::move(ran)); }
  void Succeed(std::string output = "") {
    Answer({std::move(output), std::nullopt, 0, std::nullopt});
  }
  // A failure with the program's own exit status.
  void Refuse(std::string output, std::string message, int exit_code = 1) {
    Answer({std::move(output), text::Error(std::move(message)), exit_code, std::nullopt});
  }

  keepers::Ran Run(std::optional<std::string_view> input, const std::string& program,
                   const std::vector<std::string>& args, sys::Group group,
                   std::chrono::milliseconds deadline) override {
    calls.push_back({input ? std::optional<std::string>(std::string(*input)) : std::nullopt,
                     program, args, group, deadline});
    if (on_run) on_run(calls.back());
    keepers::Ran ran;
    if (!answers_.empty()) {
      ran = std::move(answers_.front());
      answers_.pop_front();
    }
    // What the real runner's wait would have taken of an interrupt that
    // on_run sent.
    if (interrupt != nullptr) ran.interrupted = interrupt->Came();
    return ran;
  }

  // Records the call as Run does, then looks `watch_ticks` times, as if that
  // many seconds passed while the program ran, before the answer is handed
  // out; at each look, once the interrupt has come or the watch says no,
  // the run is stopped as the real runner stops it.
  keepers::Ran RunWatched(std::optional<std::string_view> input, const std::string& program,
                          const std::vector<std::string>& args, sys::Group group,
                          std::chrono::milliseconds deadline,
                          const std::function<bool()>& watch) override {
    calls.push_back({input ? std::optional<std::string>(std::string(*input)) : std::nullopt,
                     program, args, group, deadline, true});
    if (on_run) on_run(calls.back());
    for (int tick = 0; tick < watch_ticks; ++tick) {
      if ((interrupt != nullptr && interrupt->Came()) || !watch()) {
        if (!answers_.empty()) answers_.pop_front();
        keepers::Ran stopped{"", text::Error(keepers::Stopped(program)), std::nullopt,
                             std::nullopt};
        stopped.interrupted = interrupt != nullptr && interrupt->Came();
        return stopped;
      }
    }
    keepers::Ran ran;
    if (!answers_.empty()) {
      ran = std::move(answers_.front());
      answers_.pop_front();
    }
    ran.interrupted = interrupt != nullptr && interrupt->Came();
    return ran;
  }

  // Every program is there but those named missing.
  [[nodiscard]] text::Result<void> Finds(const std::string& program) override {
    if (std::find(missing.begin(), missing.end(), program) == missing.end()) return {};
    return text::Fail("exec: \"" + program + "\": executable file not found in $PATH");
  }

  // Each call as one line: the program and its arguments joined by blanks.
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Call& c : calls) {
      std::string line = c.program;
      for (const std::string& a : c.args) line += " " + a;
      lines.push_back(line);
    }
    return lines;
  }

  std::vector<Call> calls;
  std::vector<std::string> missing;
  // How often RunWatched asks its watch.
  int watch_ticks = 1;
  // Called with each call as it is recorded, before the answer is handed
  // out, to look at (or change) the world the way the program would see it.
  std::function<void(const Call&)> on_run;
  // The command's interrupt, asked once each program has run, as the real
  // runner asks; none: no run was interrupted.
  const sys::Interrupt* interrupt = nullptr;

 private:
  std::deque<keepers::Ran> answers_;
};

}  // namespace mavo::testing
