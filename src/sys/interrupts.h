// The tool's one home for signals. The interrupt signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) are blocked for the whole of a command and no handler
// runs: one that comes waits in the kernel's pending set until the
// command's one Interrupt takes it, where the tool waits (the prompt, every
// program) or between its steps and the pieces of the fill, so that it can
// finish or undo its own steps before it ends. A broken pipe never ends the
// tool midway; and every program the tool starts begins with all of them at
// their ordinary action, unblocked.
#pragma once

#include <sys/types.h>

#include <array>
#include <csignal>
#include <optional>

#include "sys/fd.h"

namespace mavo::sys {

inline constexpr std::array kInterruptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The interrupt signals as a set.
[[nodiscard]] sigset_t InterruptSet();

// The signals a child starts with at their default action and unblocked,
// whatever the tool does with them meanwhile: the interrupt signals and
// SIGPIPE.
[[nodiscard]] sigset_t ChildDefaultSignals();

// While it lives, the signals in `set` are blocked as well as those that
// were; the mask it found comes back when it goes.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& set);
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;
  ~SignalsBlocked();
  // Whether sig was blocked already before.
  [[nodiscard]] bool WasBlocked(int sig) const { return ::sigismember(&old_mask_, sig) == 1; }

 private:
  sigset_t old_mask_{};
};

// A descriptor that is readable while one of the signals in `set` is
// pending, and reads it off the pending set (signalfd); invalid when none
// can be made. The signals must be blocked for as long as it is used.
[[nodiscard]] Fd SignalDescriptor(const sigset_t& set);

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

// While it lives, the interrupt signals are blocked and SIGPIPE is ignored
// (so that a write to a program that has stopped reading fails with EPIPE).
// When it goes, the interrupt signals still pending are dropped and the old
// mask and actions come back: whoever holds it ends the process by the
// signal it honours (EndBy) before it goes.
class HeldSignals {
 public:
  HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

 private:
  BrokenPipeIgnored broken_pipe_;
  SignalsBlocked blocked_{InterruptSet()};
  std::array<struct sigaction, kInterruptSignals.size()> old_actions_{};
};

// A signal taken from the pending set, and how it was sent.
struct TakenSignal {
  int number = 0;
  // The kernel's si_code: 0 or less when a process sent it (kill, sigqueue,
  // tgkill), SI_KERNEL when the terminal sent it to its foreground group.
  int code = 0;
  // The process that sent it; 0 when the kernel did.
  pid_t sender = 0;
};

// The interrupt signals that a signal sent by a process is passed on to the
// ledger program for: all four. The terminal's own reach it from the
// terminal, which sends them to the whole foreground group, child included.
inline constexpr std::array kRelayedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Whether a signal taken while child runs goes on to it: one of the relayed
// signals sent by a process other than the child itself, such as sudo
// passing on what it was sent. One the kernel sent, as the terminal does to
// its foreground group, has reached the child already; one the child sent
// the tool is its own doing, not news to pass back.
[[nodiscard]] bool Relays(const TakenSignal& taken, pid_t child);

// The interrupt of one command: Dispatch makes one, and every wait and step
// of the command is handed it. While it lives the interrupt signals are held
// (HeldSignals), and fd() is readable whenever one has come and not been
// taken: a wait polls it beside what it waits for. The first signal taken is
// kept, and it is the one the command ends by, whatever comes after it: a
// Ctrl-C typed while the tool undoes its steps is taken and dropped. Asking
// changes nothing the tool or its programs see: the mask and every signal's
// action stay as they are; a signal that came only moves from the kernel's
// pending set into this object.
class Interrupt {
 public:
  Interrupt();
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;
  ~Interrupt() = default;

  // -1 when no descriptor could be made: a wait then looks between its
  // other events only.
  [[nodiscard]] int fd() const { return fd_.get(); }
  // The first interrupt signal that came, or 0. (Of several that came before
  // the first look, the first of kInterruptSignals.)
  [[nodiscard]] int Signal() const;
  [[nodiscard]] bool Came() const { return Signal() != 0; }
  // For the one wait that hands signals on as they come (enter's, while the
  // ledger program runs): the next one that came, taken and not kept;
  // nothing when none waits.
  [[nodiscard]] std::optional<TakenSignal> TakeNext() const;

 private:
  HeldSignals held_;
  Fd fd_;
  mutable int first_ = 0;
};

// Ends the process by sig with its default action, as if the signal had never
// been held off; exits with 128 + sig should the signal not end it.
[[noreturn]] void EndBy(int sig);

}  // namespace mavo::sys
