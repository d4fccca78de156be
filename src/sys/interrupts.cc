#include "sys/interrupts.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "sys/io.h"

namespace mavo::sys {

sigset_t InterruptSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int s : kInterruptSignals) ::sigaddset(&set, s);
  return set;
}

sigset_t ChildDefaultSignals() {
  sigset_t set = InterruptSet();
  ::sigaddset(&set, SIGPIPE);
  return set;
}

SignalsBlocked::SignalsBlocked(const sigset_t& set) { ::sigprocmask(SIG_BLOCK, &set, &old_mask_); }

SignalsBlocked::~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }

Fd SignalDescriptor(const sigset_t& set) {
  return Fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

BrokenPipeIgnored::BrokenPipeIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  active_ = ::sigaction(SIGPIPE, &ignore, &previous_) == 0;
}

BrokenPipeIgnored::~BrokenPipeIgnored() {
  if (active_) ::sigaction(SIGPIPE, &previous_, nullptr);
}

HeldSignals::HeldSignals() {
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    ::sigaction(kInterruptSignals[i], nullptr, &old_actions_[i]);
  }
}

HeldSignals::~HeldSignals() {
  // Setting a signal's action to ignore discards it from the pending set;
  // the action it had comes straight back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    const int s = kInterruptSignals[i];
    // One held before was not ours to drop.
    if (!blocked_.WasBlocked(s)) ::sigaction(s, &ignore, nullptr);
    ::sigaction(s, &old_actions_[i], nullptr);
  }
  // The old mask comes back as blocked_ goes.
}

Interrupt::Interrupt() : fd_(SignalDescriptor(InterruptSet())) {}

std::optional<TakenSignal> Interrupt::TakeNext() const {
  const sigset_t set = InterruptSet();
  siginfo_t info{};
  const timespec now{0, 0};
  if (RetryOnEintr([&] { return ::sigtimedwait(&set, &info, &now); }) < 0) return std::nullopt;
  return TakenSignal{.number = info.si_signo, .code = info.si_code, .sender = info.si_pid};
}

int Interrupt::Signal() const {
  if (first_ == 0) {
    // The kernel would hand out the lowest number first.
    sigset_t pending;
    ::sigemptyset(&pending);
    if (::sigpending(&pending) == 0) {
      for (const int s : kInterruptSignals) {
        if (::sigismember(&pending, s) == 1) {
          first_ = s;
          break;
        }
      }
    }
  }
  // Whatever came after the first is dropped as it is taken, so that the
  // descriptor does not stay readable for the waits that poll it.
  while (const std::optional<TakenSignal> taken = TakeNext()) {
    if (first_ == 0) first_ = taken->number;
  }
  return first_;
}

bool Relays(const TakenSignal& taken, pid_t child) {
  return taken.code <= 0 && taken.sender != child &&
         std::find(kRelayedSignals.begin(), kRelayedSignals.end(), taken.number) !=
             kRelayedSignals.end();
}

void EndBy(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  // Sent while still blocked, so that it is pending when the mask lets it
  // in, whether or not one was pending already.
  (void)::kill(::getpid(), sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Reached only when the signal's own action does not end the process.
  ::_exit(128 + sig);
}

}  // namespace mavo::sys
