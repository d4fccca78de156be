#include "sys/interrupts.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <span>

namespace mavo::sys {
namespace {

volatile std::sig_atomic_t g_first = 0;
volatile std::sig_atomic_t g_relayed = 0;
// The child a Relay sends signals on to, or 0. Read in the handler, so it
// must be an atomic that takes no lock.
std::atomic<pid_t> g_relay_to{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

sigset_t RelayedSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int s : kRelayedSignals) ::sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls: kill is one. errno is kept for the code the
// signal came into.
void Record(int sig, siginfo_t* info, void* /*context*/) {
  if (g_first == 0) g_first = sig;
  const pid_t to = g_relay_to.load();
  if (to <= 0 || info == nullptr || !Relays(sig, info->si_code)) return;
  const int saved = errno;
  (void)::kill(to, sig);
  errno = saved;
  // Kept even when the child has already gone: the signal was meant for
  // the tool, which ends by it once the chest is closed.
  if (g_relayed == 0) g_relayed = sig;
}

void Ignore(int /*sig*/) {}

sigset_t InterruptSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int s : kInterruptSignals) ::sigaddset(&set, s);
  return set;
}

// Points the interrupt signals at Record, keeping their old actions in old;
// one that was ignored is left ignored.
void CatchInterrupts(std::span<struct sigaction, kInterruptSignals.size()> old) {
  struct sigaction catcher {};
  // One handler at a time, so that the first signal recorded is the first.
  catcher.sa_mask = InterruptSet();
  // Interrupted system calls are restarted where they can be; poll and the
  // like return EINTR and are retried by their callers. The handler learns
  // who sent each signal.
  catcher.sa_flags = SA_RESTART | SA_SIGINFO;
  catcher.sa_sigaction = Record;
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    ::sigaction(kInterruptSignals[i], &catcher, &old[i]);
    if (old[i].sa_handler == SIG_IGN) ::sigaction(kInterruptSignals[i], &old[i], nullptr);
  }
}

void RestoreInterrupts(std::span<const struct sigaction, kInterruptSignals.size()> old) {
  for (std::size_t i = 0; i < kInterruptSignals.size(); ++i) {
    ::sigaction(kInterruptSignals[i], &old[i], nullptr);
  }
}

}  // namespace

sigset_t ChildDefaultSignals() {
  sigset_t set = InterruptSet();
  ::sigaddset(&set, SIGPIPE);
  return set;
}

Interrupts::Interrupts() {
  CatchInterrupts(std::span(old_).first<kInterruptSignals.size()>());
  struct sigaction ignorer {};
  ::sigemptyset(&ignorer.sa_mask);
  ignorer.sa_flags = SA_RESTART;
  ignorer.sa_handler = Ignore;
  ::sigaction(SIGPIPE, &ignorer, &old_.back());
}

Interrupts::~Interrupts() {
  RestoreInterrupts(std::span(old_).first<kInterruptSignals.size()>());
  ::sigaction(SIGPIPE, &old_.back(), nullptr);
}

HeldInterrupts::HeldInterrupts() : earlier_(g_first) {
  g_first = 0;
  const sigset_t held = InterruptSet();
  ::sigprocmask(SIG_BLOCK, &held, &old_mask_);
  CatchInterrupts(old_);
}

HeldInterrupts::~HeldInterrupts() {
  const int caught = g_first;
  g_first = earlier_;
  RestoreInterrupts(old_);
  // Still blocked, so it waits until the old mask returns, and then meets the
  // old action.
  if (caught != 0) (void)::raise(caught);
  ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

sigset_t LettingInterruptsIn() {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (const int s : kInterruptSignals) ::sigdelset(&mask, s);
  return mask;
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

int Interrupted() { return g_first; }

void Forget() { g_first = 0; }

bool Relays(int sig, int si_code) {
  return si_code <= 0 &&
         std::find(kRelayedSignals.begin(), kRelayedSignals.end(), sig) != kRelayedSignals.end();
}

Relay::Relay() {
  g_relayed = 0;
  const sigset_t relayed = RelayedSet();
  ::sigprocmask(SIG_BLOCK, &relayed, &old_mask_);
}

Relay::~Relay() { Stop(); }

void Relay::To(pid_t child) {
  g_relay_to.store(child);
  if (!holding_) return;
  holding_ = false;
  // What was held back arrives now, and goes on to the child.
  ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void Relay::Stop() {
  g_relay_to.store(0);
  if (!holding_) return;
  holding_ = false;
  ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

int Relayed() { return g_relayed; }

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
