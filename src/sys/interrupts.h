// The tool's one home for signals. The interrupt signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are held off while a command changes the system, so that
// it can undo its own steps before it ends, and while a prompt has echo off,
// so that the terminal is put right first; a broken pipe never ends the tool
// midway; and every program the tool starts begins with all of them at their
// ordinary action.
#pragma once

#include <sys/types.h>

#include <array>
#include <csignal>

namespace mavo::sys {

inline constexpr std::array kInterruptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signals a child starts with at their default action and unblocked,
// whatever the tool does with them meanwhile: the interrupt signals and
// SIGPIPE.
[[nodiscard]] sigset_t ChildDefaultSignals();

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

// For a prompt: while it lives, the interrupt signals are blocked, and a wait
// that lets them in (ppoll with LettingInterruptsIn) ends on one, which
// Interrupted then gives. A signal recorded before it began is hidden
// meanwhile and given back when it goes. When it goes, the old actions come
// back and a signal recorded meanwhile is raised again, so that it takes its
// ordinary effect (or is recorded by an Interrupts subscription around it)
// only after what its holder restores, such as the terminal's echo, is back.
// A signal that was ignored stays ignored.
class HeldInterrupts {
 public:
  HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;
  ~HeldInterrupts();

 private:
  sigset_t old_mask_{};
  std::array<struct sigaction, kInterruptSignals.size()> old_{};
  int earlier_ = 0;
};

// The signal mask now in force less the interrupt signals: for a wait that an
// interrupt must end while they are held.
[[nodiscard]] sigset_t LettingInterruptsIn();

// While it lives, SIGPIPE is ignored, so that a write to a program that has
// stopped reading fails with EPIPE instead of ending the tool; the previous
// action comes back afterwards. Programs the tool starts still begin with the
// default action (ChildDefaultSignals).
class BrokenPipeIgnored {
 public:
  BrokenPipeIgnored();
  BrokenPipeIgnored(const BrokenPipeIgnored&) = delete;
  BrokenPipeIgnored& operator=(const BrokenPipeIgnored&) = delete;
  ~BrokenPipeIgnored();

 private:
  struct sigaction previous_ {};
  bool active_ = false;
};

// Ends the process by sig with its default action, as if the signal had never
// been held off; exits with 128 + sig should the signal not end it.
[[noreturn]] void EndBy(int sig);

}  // namespace mavo::sys
