// The interrupt signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) held off while a
// command changes the system, so that it can undo its own steps before it
// ends; and a broken pipe on the tool's own output never ends it midway.
#pragma once

#include <sys/types.h>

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

// The interrupt signals that a Relay passes on: termination, hang-up and quit.
// An interrupt is left to the terminal, which sends it to the whole
// foreground group, child included.
inline constexpr std::array kRelayedSignals = {SIGTERM, SIGHUP, SIGQUIT};

// Whether a signal that came with this si_code is passed on: one of the
// relayed signals sent by a process (kill, sigqueue, tgkill: a code of 0 or
// less), such as sudo passing on what it was sent. One the kernel sent
// (SI_KERNEL), as the terminal does to its foreground group, has reached the
// child already.
[[nodiscard]] bool Relays(int sig, int si_code);

// While one lives beside an Interrupts subscription, a signal that Relays
// accepts is sent on to the child named by To, from the handler itself; and
// the first one sent on stays readable through Relayed. From its start until
// To, the relayed signals are held back, so that one sent while the child
// starts reaches it as soon as it is named. The child must not be reaped
// until Stop (see AwaitEnd), lest its pid name another process by the time a
// signal is sent on.
class Relay {
 public:
  Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay();

  // Sends the relayed signals on to child from now on, those held back
  // first.
  void To(pid_t child);
  // Sends nothing on from now on.
  void Stop();

 private:
  sigset_t old_mask_{};
  bool holding_ = true;
};

// The first signal a Relay sent on since the last one began, or 0.
[[nodiscard]] int Relayed();

// Ends the process by sig with its default action, as if the signal had never
// been held off; exits with 128 + sig should the signal not end it.
[[noreturn]] void EndBy(int sig);

}  // namespace mavo::sys
