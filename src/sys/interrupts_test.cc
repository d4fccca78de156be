#include "sys/interrupts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/fd.h"
#include "sys/process.h"
#include "testing/run_program.h"
#include "testing/terminal.h"

namespace mavo::sys {
namespace {

// The test process itself takes the signals: they must have their ordinary
// handling whatever the test runner was started with, as an ignored one stays
// ignored under Interrupts.
void OrdinarySignals() {
  for (const int s : kInterruptSignals) (void)::signal(s, SIG_DFL);
  Forget();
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

TEST(Relay, PassesOnWhatAProcessSendsAndKeepsTheFirst) {
  OrdinarySignals();
  const std::vector<Sender> senders = {
      {"kill", [](int sig) { ::kill(::getpid(), sig); }},
      {"sigqueue", [](int sig) { ::sigqueue(::getpid(), sig, sigval{}); }},
      {"tgkill", [](int sig) { (void)::raise(sig); }},
  };
  for (const Sender& sender : senders) {
    for (const int sig : kRelayedSignals) {
      const pid_t child = Waiter();
      {
        const Interrupts held;
        Relay relay;
        relay.To(child);
        sender.send(sig);
        ASSERT_TRUE(AwaitEnd(child));
        // A second one, to a child that has ended, leaves the first kept.
        sender.send(sig == SIGTERM ? SIGHUP : SIGTERM);
        EXPECT_EQ(EndingSignal(child), sig) << sender.name << " " << sig;
        EXPECT_EQ(Relayed(), sig) << sender.name;
        EXPECT_EQ(Interrupted(), sig) << sender.name;
      }
      Forget();
    }
  }
}

// A signal sent before the child is named is held back and reaches it once
// it is; one sent after Stop only is recorded.
TEST(Relay, HoldsSignalsBackUntilTheChildIsNamedAndSendsNothingOnOnceStopped) {
  OrdinarySignals();
  {
    const Interrupts held;
    Relay relay;
    ::kill(::getpid(), SIGHUP);
    EXPECT_EQ(Interrupted(), 0);
    const pid_t child = Waiter();
    relay.To(child);
    EXPECT_EQ(EndingSignal(child), SIGHUP);
    EXPECT_EQ(Relayed(), SIGHUP);
  }
  Forget();
  const pid_t child = Waiter();
  {
    const Interrupts held;
    Relay relay;
    relay.To(child);
    relay.Stop();
    ::kill(::getpid(), SIGTERM);
    EXPECT_EQ(Interrupted(), SIGTERM);
    EXPECT_EQ(Relayed(), 0);
  }
  Forget();
  ::kill(child, SIGKILL);
  EXPECT_EQ(EndingSignal(child), SIGKILL) << "the child outlived what was sent after Stop";
}

// Quit typed on a terminal: the kernel sends it to the whole foreground group
// itself, so it is not passed on to a child outside that group either.
TEST(Relay, LeavesTheTerminalsOwnSignalsAlone) {
  testing::Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    terminal.TakeInChild();
    OrdinarySignals();
    int code = 0;
    {
      const Interrupts held;
      Relay relay;
      const pid_t child = Waiter(/*own_group=*/true);
      relay.To(child);
      const Fd tty(::open("/dev/tty", O_WRONLY | O_CLOEXEC));
      (void)!::write(tty.get(), "ready\n", 6);
      for (int i = 0; i < 1000 && Interrupted() == 0; ++i) ::usleep(10000);
      if (Interrupted() != SIGQUIT) {
        code = 1;
      } else if (Relayed() != 0) {
        code = 2;
      } else if (::waitpid(child, nullptr, WNOHANG) != 0) {
        code = 3;
      }
      ::kill(child, SIGKILL);
      (void)::waitpid(child, nullptr, 0);
    }
    ::_exit(code);
  }
  ASSERT_TRUE(terminal.WaitFor("ready"));
  terminal.Type("\x1c");  // Ctrl-\, the terminal's quit character
  const int status = testing::WaitOrKill(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no quit came, 2: it was passed on, 3: the child ended";
  (void)terminal.Finish();
}

// Only the kernel sends SI_KERNEL, and no terminal sends a termination
// signal, so the codes themselves are checked as well.
TEST(Relays, TakesTheRelayedSignalsThatAProcessSent) {
  struct Case {
    int sig;
    int code;
    bool relayed;
  };
  const std::vector<Case> cases = {
      {SIGTERM, SI_USER, true},    {SIGHUP, SI_QUEUE, true},   {SIGQUIT, SI_TKILL, true},
      {SIGTERM, SI_KERNEL, false}, {SIGHUP, SI_KERNEL, false}, {SIGINT, SI_USER, false},
      {SIGINT, SI_KERNEL, false},  {SIGPIPE, SI_USER, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Relays(c.sig, c.code), c.relayed) << c.sig << " " << c.code;
}

// A prompt holds the interrupts inside a command's subscription: the hold
// sees only what comes while it lives, a wait that lets them in ends on one,
// and afterwards the subscription holds the first of all, whichever came
// first.
TEST(HeldInterrupts, HandOnWhatCameMeanwhileToTheSubscriptionAround) {
  OrdinarySignals();
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a hang-up recorded before" : "nothing recorded before");
    Forget();
    const Interrupts subscription;
    if (earlier) ::kill(::getpid(), SIGHUP);
    {
      const HeldInterrupts held;
      EXPECT_EQ(Interrupted(), 0);
      ::kill(::getpid(), SIGTERM);
      EXPECT_EQ(Interrupted(), 0) << "held back until a wait lets it in";
      const sigset_t waiting = LettingInterruptsIn();
      ::sigsuspend(&waiting);
      EXPECT_EQ(Interrupted(), SIGTERM);
    }
    EXPECT_EQ(Interrupted(), earlier ? SIGHUP : SIGTERM);
  }
  Forget();
}

}  // namespace
}  // namespace mavo::sys
