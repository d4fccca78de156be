#include "sys/interrupts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/child_wait.h"
#include "sys/fd.h"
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
      const Interrupt interrupt;
      const pid_t child = Waiter();
      sender.send(sig);
      std::vector<TakenSignal> taken;
      ASSERT_TRUE(AwaitEnd(child, interrupt, [&](const TakenSignal& t) {
        taken.push_back(t);
        if (Relays(t, child)) ::kill(child, t.number);
      }));
      ASSERT_EQ(taken.size(), 1u) << sender.name << " " << sig;
      EXPECT_EQ(taken[0].number, sig) << sender.name;
      EXPECT_LE(taken[0].code, 0) << sender.name;
      EXPECT_EQ(interrupt.Signal(), 0) << "taken, not kept";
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
      const Interrupt interrupt;
      const pid_t child = Waiter(/*own_group=*/true);
      const Fd tty(::open("/dev/tty", O_WRONLY | O_CLOEXEC));
      (void)!::write(tty.get(), "ready\n", 6);
      std::vector<TakenSignal> taken;
      (void)AwaitEnd(child, interrupt, [&](const TakenSignal& t) {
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

// Whether the interrupt's descriptor shows a signal waiting to be taken.
bool Readable(const Interrupt& interrupt) {
  pollfd ready{interrupt.fd(), POLLIN, 0};
  return ::poll(&ready, 1, 0) == 1;
}

// The mask and every interrupt signal's action, to see that asking changes
// neither.
std::string SignalState() {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string state;
  for (const int s : kInterruptSignals) {
    struct sigaction action {};
    ::sigaction(s, nullptr, &action);
    state += std::to_string(::sigismember(&mask, s)) + ":" +
             std::to_string(reinterpret_cast<std::uintptr_t>(action.sa_handler)) + " ";
  }
  return state;
}

// The first signal that came is the one kept, however many come after it and
// however often it is asked for; those that come later are taken and
// dropped. Of several that came before the first look, the first of
// kInterruptSignals is kept. Asking leaves the mask and the actions as they
// are, and what is left when the interrupt goes is dropped, with the mask
// that was back.
TEST(Interrupt, KeepsTheFirstSignalThatCameAndDropsTheRest) {
  OrdinarySignals();
  struct Case {
    std::vector<int> before_asking;  // sent before the first look
    std::vector<int> after_asking;   // sent one at a time, each asked about
    int kept;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0},
      {{SIGINT}, {}, SIGINT},
      {{SIGTERM}, {SIGINT, SIGHUP}, SIGTERM},
      {{}, {SIGQUIT, SIGINT}, SIGQUIT},
      {{SIGHUP, SIGTERM}, {}, SIGTERM},
      {{SIGQUIT, SIGHUP, SIGINT}, {SIGTERM}, SIGINT},
  };
  const std::string outside = SignalState();
  for (const Case& c : cases) {
    {
      const Interrupt interrupt;
      ASSERT_GE(interrupt.fd(), 0);
      const std::string held = SignalState();
      for (const int sig : c.before_asking) ::kill(::getpid(), sig);
      EXPECT_EQ(Readable(interrupt), !c.before_asking.empty());
      EXPECT_EQ(interrupt.Signal(), c.before_asking.empty() ? 0 : c.kept);
      for (const int sig : c.after_asking) {
        ::kill(::getpid(), sig);
        EXPECT_TRUE(Readable(interrupt)) << sig;
        EXPECT_EQ(interrupt.Signal(), c.kept) << sig;
        EXPECT_FALSE(Readable(interrupt)) << sig << " taken and dropped";
      }
      EXPECT_EQ(interrupt.Came(), c.kept != 0);
      EXPECT_EQ(interrupt.Signal(), c.kept) << "asked again";
      EXPECT_EQ(SignalState(), held) << "asking changes neither mask nor action";
      ::kill(::getpid(), SIGHUP);  // left for the interrupt to drop
    }
    EXPECT_EQ(SignalState(), outside);
    sigset_t pending;
    ::sigpending(&pending);
    for (const int s : kInterruptSignals) EXPECT_EQ(::sigismember(&pending, s), 0) << s;
  }
}

// What a wait that hands signals on takes is not kept: the command does not
// end by a signal that went to the ledger program.
TEST(Interrupt, HandsOnWhatItTakesNextWithoutKeepingIt) {
  OrdinarySignals();
  const Interrupt interrupt;
  EXPECT_FALSE(interrupt.TakeNext().has_value());
  ::kill(::getpid(), SIGTERM);
  const std::optional<TakenSignal> taken = interrupt.TakeNext();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->number, SIGTERM);
  EXPECT_EQ(taken->sender, ::getpid());
  EXPECT_LE(taken->code, 0) << "sent by a process";
  EXPECT_FALSE(Readable(interrupt));
  EXPECT_EQ(interrupt.Signal(), 0);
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
