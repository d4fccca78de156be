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

int PendingInterrupt() {
  sigset_t pending;
  ::sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return 0;
  int first = 0;
  for (const int s : kInterruptSignals) {
    if (::sigismember(&pending, s) == 1) {
      first = s;
      break;
    }
  }
  if (first == 0) return 0;
  // The kernel keeps a blocked signal pending even when it is ignored, so
  // the others are let in as well as ignored: then they are dropped as they
  // come.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  sigset_t others;
  ::sigemptyset(&others);
  for (const int s : kInterruptSignals) {
    if (s == first) continue;
    ::sigaction(s, &ignore, nullptr);
    ::sigaddset(&others, s);
  }
  ::sigprocmask(SIG_UNBLOCK, &others, nullptr);
  return first;
}

bool Relays(const TakenSignal& taken, pid_t child) {
  return taken.code <= 0 && taken.sender != child &&
         std::find(kRelayedSignals.begin(), kRelayedSignals.end(), taken.number) !=
             kRelayedSignals.end();
}

SignalWatch::SignalWatch() : fd_(SignalDescriptor(InterruptSet())) {}

std::optional<TakenSignal> SignalWatch::Take() {
  if (!fd_.valid()) return std::nullopt;
  signalfd_siginfo info{};
  const ssize_t n = RetryOnEintr([&] { return ::read(fd_.get(), &info, sizeof info); });
  if (n != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return TakenSignal{.number = static_cast<int>(info.ssi_signo),
                     .code = info.ssi_code,
                     .sender = static_cast<pid_t>(info.ssi_pid)};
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
