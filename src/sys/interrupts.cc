#include "sys/interrupts.h"

#include <unistd.h>

namespace mavo::sys {
namespace {

volatile std::sig_atomic_t g_first = 0;

void Record(int sig) {
  if (g_first == 0) g_first = sig;
}

void Ignore(int /*sig*/) {}

}  // namespace

Interrupts::Interrupts() {
  struct sigaction catcher {};
  ::sigemptyset(&catcher.sa_mask);
  // Interrupted system calls are restarted where they can be; poll and the
  // like return EINTR and are retried by their callers.
  catcher.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    catcher.sa_handler = Record;
    ::sigaction(kInterruptSignals[i], &catcher, &old_[i]);
    if (old_[i].sa_handler == SIG_IGN) ::sigaction(kInterruptSignals[i], &old_[i], nullptr);
  }
  catcher.sa_handler = Ignore;
  ::sigaction(SIGPIPE, &catcher, &old_.back());
}

Interrupts::~Interrupts() {
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    ::sigaction(kInterruptSignals[i], &old_[i], nullptr);
  }
  ::sigaction(SIGPIPE, &old_.back(), nullptr);
}

int Interrupted() { return g_first; }

void Forget() { g_first = 0; }

void EndBy(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(sig);
  // Reached only when the signal's own action does not end the process.
  // cppcheck-suppress unreachableCode
  ::_exit(128 + sig);
}

}  // namespace mavo::sys
