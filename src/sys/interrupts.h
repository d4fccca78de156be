// The interrupt signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) held off while a
// command changes the system, so that it can undo its own steps before it
// ends; and a broken pipe on the tool's own output never ends it midway.
#pragma once

#include <array>
#include <csignal>

namespace mavo::sys {

inline constexpr std::array kInterruptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While it lives, the interrupt signals are caught by a handler that only
// records them, and SIGPIPE by one that does nothing. They are caught rather
// than ignored or blocked, so every program the tool starts begins with their
// ordinary handling (a caught signal is reset by exec). A signal that was
// ignored when the subscription began stays ignored. When it goes, the old
// actions come back; what was recorded stays readable through Interrupted.
class Interrupts {
 public:
  Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;
  ~Interrupts();

 private:
  std::array<struct sigaction, kInterruptSignals.size() + 1> old_{};
};

// The first interrupt signal recorded since the start or the last Forget, or
// 0 when none came.
[[nodiscard]] int Interrupted();

// Drops the recorded signal: for a command that takes it as handled.
void Forget();

// Ends the process by sig with its default action, as if the signal had never
// been held off; exits with 128 + sig should the signal not end it.
[[noreturn]] void EndBy(int sig);

}  // namespace mavo::sys
