#include "sys/child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "sys/fd.h"
#include "sys/io.h"
#include "text/system_error.h"

namespace mavo::sys {

namespace {

// Whether the child has ended (left for Wait to reap); nothing when it is no
// child of this process.
std::optional<bool> Ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return std::nullopt;
  }
  return info.si_pid == pid;
}

// While it lives, a child's end is a readable descriptor: SIGCHLD is blocked
// and read through a signalfd. (A pidfd would do, but not every kernel and
// checker the tool runs under knows it.)
class ChildEnds {
 public:
  ChildEnds() : fd_(SignalDescriptor(ChildSignal())) {}
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Empties the descriptor, for the next end to wake a wait again.
  void Drain() const {
    signalfd_siginfo info{};
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }

 private:
  static sigset_t ChildSignal() {
    sigset_t chld;
    ::sigemptyset(&chld);
    ::sigaddset(&chld, SIGCHLD);
    return chld;
  }

  SignalsBlocked blocked_{ChildSignal()};
  Fd fd_;
};

// How a watch over a child ended.
enum class Awaited {
  kEnded,
  // The child's end cannot be watched: waitpid waits for the rest.
  kLeftToWaitpid,
  kOverdue,
  kNotAChild,
};

// How often a child is looked at when its end cannot be watched for (no
// signalfd could be made) yet a deadline must be kept.
constexpr int kLookAgainMs = 100;

// Waits until the child has ended or until `by` has passed; on_interrupt is
// called whenever the descriptor `interrupts` is readable (-1 watches none).
Awaited AwaitChild(pid_t pid, int interrupts, const std::function<void()>& on_interrupt,
                   std::optional<Clock::time_point> by) {
  const ChildEnds ends;
  if (ends.fd() < 0 && !by) return Ended(pid) ? Awaited::kLeftToWaitpid : Awaited::kNotAChild;
  for (;;) {
    const std::optional<bool> ended = Ended(pid);
    if (!ended) return Awaited::kNotAChild;
    if (*ended) return Awaited::kEnded;
    int timeout = PollTimeout(by);
    if (timeout == 0) return Awaited::kOverdue;
    if (ends.fd() < 0) timeout = std::min(timeout, kLookAgainMs);
    std::array<pollfd, 2> ready = {{{ends.fd(), POLLIN, 0}, {interrupts, POLLIN, 0}}};
    if (::poll(ready.data(), ready.size(), timeout) < 0 && errno != EINTR) {
      return Ended(pid) ? Awaited::kLeftToWaitpid : Awaited::kNotAChild;
    }
    ends.Drain();
    if ((ready[1].revents & POLLIN) != 0) on_interrupt();
  }
}

// Ends a child whose time is up, and with it its group when it leads one of
// its own. The child is not reaped until the caller does, so neither its pid
// nor its group's id can name another process meanwhile.
void EndOverdue(pid_t pid, std::chrono::milliseconds grace) {
  const pid_t target = ::getpgid(pid) == pid ? -pid : pid;
  ::kill(target, SIGTERM);
  // A stopped program (stty in the background, stopped by SIGTTOU) acts on
  // the termination only once it runs again.
  ::kill(target, SIGCONT);
  (void)AwaitChild(pid, -1, {}, Clock::now() + grace);
  // Whatever of its group is still there, or the child itself should it have
  // ignored the request.
  ::kill(target, SIGKILL);
}

// Collects the ended child's status: the raw wait status, or -1.
int Reap(pid_t pid) {
  int status = 0;
  if (RetryOnEintr([&] { return ::waitpid(pid, &status, 0); }) < 0) return -1;
  return status;
}

}  // namespace

int Wait(pid_t pid) { return Reap(pid); }

Waited Wait(pid_t pid, const Interrupt& interrupt, const Deadline& deadline) {
  Waited waited;
  const Awaited awaited = AwaitChild(
      pid, interrupt.fd(), [&] { (void)interrupt.Came(); }, deadline.at);
  if (awaited == Awaited::kOverdue) {
    EndOverdue(pid, deadline.grace);
    waited.overdue = true;
  }
  waited.status = Reap(pid);
  return waited;
}

bool AwaitEnd(pid_t pid, const Interrupt& interrupt,
              const std::function<void(const TakenSignal&)>& on_signal) {
  const auto take_all = [&] {
    while (const std::optional<TakenSignal> taken = interrupt.TakeNext()) on_signal(*taken);
  };
  const Awaited awaited = AwaitChild(pid, interrupt.fd(), take_all, std::nullopt);
  // What came as it ended.
  take_all();
  return awaited != Awaited::kNotAChild;
}

std::string DescribeEnd(int wait_status) {
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    return code == 0 ? "" : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(wait_status)) {
    std::string described = "signal: " + text::SignalText(WTERMSIG(wait_status));
    if (WCOREDUMP(wait_status)) described += " (core dumped)";
    return described;
  }
  return "unknown wait status " + std::to_string(wait_status);
}

}  // namespace mavo::sys
