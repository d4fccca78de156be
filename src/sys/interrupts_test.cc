#include "sys/interrupts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "sys/fd.h"
#include "sys/process.h"
#include "testing/run_program.h"
#include "testing/terminal.h"

namespace mavo::sys {
namespace {

// The test process itself takes the signals: they must have their ordinary
// handling whatever the test runner was started with.
void OrdinarySignals() {
  for (const int s : kInterruptSignals) (void)::signal(s, SIG_DFL);
}

// A child that waits to be ended by a signal: with the interrupt signals at
// their ordinary action, none blocked and no core dump; in a process group of
// its own when asked, out of reach of the terminal's signals.
pid_t Waiter(bool own_group = false) {
  const pid_t pid = ::fork();
  // Both sides move it, so that it is out of the group whichever runs first.
  if (own_group) ::setpgid(pid == 0 ? 0 : pid, 0);
  if (pid != 0) return pid;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const int s : kInterruptSignals) (void)::signal(s, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (;;) ::pause();
}

// The signal that ended the child, or 0.
int EndingSignal(pid_t pid) {
  const int status = testing::WaitOrKill(pid);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

struct Sender {
  const char* name;
  void (*send)(int sig);
};

// What a process sends the tool while it waits for a child is handed to the
// waiter, with the code that says a process sent it, whether it came before
// the wait began or during it; the child is left to Wait.
TEST(AwaitEnd, HandsWhatAProcessSendsToTheWaiterAndLeavesTheChildToWait) {
  OrdinarySignals();
  const std::vector<Sender> senders = {
      {"kill", [](int sig) { ::kill(::getpid(), sig); }},
      {"sigqueue", [](int sig) { ::sigqueue(::getpid(), sig, sigval{}); }},
      {"tgkill", [](int sig) { (void)::raise(sig); }},
  };
  for (const Sender& sender : senders) {
    for (const int sig : kRelayedSignals) {
      const HeldSignals held;
      const pid_t child = Waiter();
      sender.send(sig);
      std::vector<TakenSignal> taken;
      ASSERT_TRUE(AwaitEnd(child, [&](const TakenSignal& t) {
        taken.push_back(t);
        if (Relays(t, child)) ::kill(child, t.number);
      }));
      ASSERT_EQ(taken.size(), 1u) << sender.name << " " << sig;
      EXPECT_EQ(taken[0].number, sig) << sender.name;
      EXPECT_LE(taken[0].code, 0) << sender.name;
      EXPECT_EQ(PendingInterrupt(), 0) << "taken, not left pending";
      EXPECT_EQ(EndingSignal(child), sig) << sender.name << " " << sig;
    }
  }
}

// Quit typed on a terminal: the kernel sends it to the whole foreground group
// itself, so the waiter takes it as the kernel's, which is not passed on to a
// child outside that group either.
TEST(AwaitEnd, TakesTheTerminalsOwnSignalsAsTheKernels) {
  testing::Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    terminal.TakeInChild();
    OrdinarySignals();
    int code = 0;
    {
      const HeldSignals held;
      const pid_t child = Waiter(/*own_group=*/true);
      const Fd tty(::open("/dev/tty", O_WRONLY | O_CLOEXEC));
      (void)!::write(tty.get(), "ready\n", 6);
      std::vector<TakenSignal> taken;
      (void)AwaitEnd(child, [&](const TakenSignal& t) {
        taken.push_back(t);
        ::kill(child, SIGKILL);
      });
      (void)::waitpid(child, nullptr, 0);
      if (taken.size() != 1 || taken[0].number != SIGQUIT) {
        code = 1;
      } else if (Relays(taken[0], child)) {
        code = 2;
      }
    }
    ::_exit(code);
  }
  ASSERT_TRUE(terminal.WaitFor("ready"));
  terminal.Type("\x1c");  // Ctrl-\, the terminal's quit character
  const int status = testing::WaitOrKill(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no quit came, 2: it would be passed on";
  (void)terminal.Finish();
}

// Only the kernel sends SI_KERNEL, and no terminal sends a termination
// signal, so the codes themselves are checked as well; the child (pid 42
// here) gets nothing back that it sent itself.
TEST(Relays, TakesTheRelayedSignalsThatAnotherProcessSent) {
  constexpr pid_t kChild = 42;
  struct Case {
    int sig;
    int code;
    pid_t sender;
    bool relayed;
  };
  const std::vector<Case> cases = {
      {SIGTERM, SI_USER, 7, true},      {SIGHUP, SI_QUEUE, 7, true},
      {SIGQUIT, SI_TKILL, 7, true},     {SIGINT, SI_USER, 7, true},
      {SIGTERM, SI_KERNEL, 0, false},   {SIGHUP, SI_KERNEL, 0, false},
      {SIGINT, SI_KERNEL, 0, false},    {SIGPIPE, SI_USER, 7, false},
      {SIGINT, SI_USER, kChild, false}, {SIGTERM, SI_USER, kChild, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Relays({.number = c.sig, .code = c.code, .sender = c.sender}, kChild), c.relayed)
        << c.sig << " " << c.code << " " << c.sender;
  }
}

// A held signal waits in the pending set, where PendingInterrupt and a
// SignalWatch see it, until it is taken; what is left when the hold goes is
// dropped, and the mask that was comes back.
TEST(HeldSignals, KeepWhatComesPendingUntilTakenAndDropTheRestWhenTheyGo) {
  OrdinarySignals();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, nullptr, &before);
  for (const int sig : kInterruptSignals) {
    {
      const HeldSignals held;
      EXPECT_EQ(PendingInterrupt(), 0);
      ::kill(::getpid(), sig);
      EXPECT_EQ(PendingInterrupt(), sig);
      SignalWatch watch;
      pollfd ready{watch.fd(), POLLIN, 0};
      EXPECT_EQ(::poll(&ready, 1, 0), 1) << "readable while one is pending";
      EXPECT_EQ(PendingInterrupt(), sig) << "a wait that only ends leaves it pending";
      const std::optional<TakenSignal> taken = watch.Take();
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(taken->number, sig);
      EXPECT_EQ(PendingInterrupt(), 0);
      EXPECT_FALSE(watch.Take().has_value());
      ::kill(::getpid(), sig);  // left for the hold to drop
    }
    sigset_t after;
    ::sigprocmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(::sigismember(&after, sig), ::sigismember(&before, sig)) << sig;
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(::sigismember(&pending, sig), 0) << sig;
  }
}

// The process ends by the signal it is told to end by, held or not.
TEST(EndBy, EndsTheProcessByTheSignalEvenWhileItIsHeld) {
  for (const bool held : {false, true}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      std::optional<HeldSignals> hold;
      if (held) hold.emplace();
      EndBy(SIGTERM);
    }
    EXPECT_EQ(EndingSignal(pid), SIGTERM) << held;
  }
}

}  // namespace
}  // namespace mavo::sys
