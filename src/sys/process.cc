#include "sys/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "sys/fd.h"
#include "sys/interrupts.h"
#include "sys/io.h"
#include "sys/root_only.h"
#include "sys/secret_variables.h"
#include "text/split.h"
#include "text/system_error.h"

extern char** environ;

namespace mavo::sys {
namespace {

// A regular file that someone may execute; directories and other files on
// PATH are passed over, as a shell would.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// posix_spawn's attributes and file actions, destroyed on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
};

// The tool's environment less the withheld variables; for a child that runs
// as another user, with that user's HOME, USER and LOGNAME.
std::vector<std::string> ChildEnvironment(const std::optional<User>& as) {
  // The secrets' files are the tool's own to read (see secret_variables.h).
  std::vector<std::string_view> dropped(kSecretFileVariables.begin(), kSecretFileVariables.end());
  if (as) dropped.insert(dropped.end(), {"HOME", "USER", "LOGNAME"});
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) env.emplace_back(text);
  }
  if (as) {
    env.push_back("HOME=" + as->home);
    env.push_back("USER=" + as->name);
    env.push_back("LOGNAME=" + as->name);
  }
  return env;
}

// The null-terminated array of C strings that exec takes.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The child's side of StartForked: only calls that are safe between fork and
// exec. Gives the error number of the step that failed; exec returns only
// when it fails.
int BecomeAndExec(const SpawnOptions& options, const char* path, char* const* argv,
                  char* const* envp, const std::array<int, 3>& sources) {
  // The interrupt signals are blocked from before the fork. One the terminal
  // sent to the tool's group before the child left it waits in the child's
  // pending set; setting it to be ignored drops it, so it does not end the
  // child once the mask lets it in.
  if (options.group == Group::kOwn && ::setpgid(0, 0) != 0) return errno;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  if (options.group == Group::kOwn) {
    for (const int s : kInterruptSignals) ::sigaction(s, &ignore, nullptr);
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int target = static_cast<int>(i);
    if (sources[i] < 0) continue;
    const int done =
        sources[i] == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(sources[i], target);
    if (done < 0) return errno;
  }
  struct sigaction ordinary {};
  ordinary.sa_handler = SIG_DFL;
  ::sigemptyset(&ordinary.sa_mask);
  const sigset_t defaults = ChildDefaultSignals();
  for (int s = 1; s < NSIG; ++s) {
    if (::sigismember(&defaults, s) == 1) ::sigaction(s, &ordinary, nullptr);
  }
  if (options.as) {
    const User& as = *options.as;
    // Groups first, while the child may still change them; the uid last,
    // for good: all three of real, effective and saved.
    if (::setgroups(as.groups.size(), as.groups.data()) != 0) return errno;
    if (::setresgid(as.gid, as.gid, as.gid) != 0) return errno;
    if (::setresuid(as.uid, as.uid, as.uid) != 0) return errno;
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  return errno;
}

// posix_spawn can neither change a child's user nor drop what the terminal
// sent before the child left the tool's group, so this forks and execs. A
// close-on-exec pipe carries the error number back when the child fails
// before its program runs; it closes unread when exec succeeds.
text::Result<pid_t> StartForked(const SpawnOptions& options, const std::string& path,
                                char* const* argv, char* const* envp,
                                const std::array<int, 3>& sources) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return text::Fail(text::FileError("exec", path, errno));
  }
  Fd report_read(ends[0]);
  Fd report(ends[1]);
  // Above the standard streams, so that no dup2 in the child overwrites it.
  if (report.get() <= 2) report = Fd(::fcntl(report.get(), F_DUPFD_CLOEXEC, 3));
  pid_t pid = -1;
  {
    // Whatever the mask was: the child starts with its own.
    const SignalsBlocked blocked(InterruptSet());
    pid = ::fork();
    if (pid == 0) {
      const int err = BecomeAndExec(options, path.c_str(), argv, envp, sources);
      (void)!::write(report.get(), &err, sizeof err);
      ::_exit(127);
    }
  }
  if (pid < 0) return text::Fail(text::FileError("exec", path, errno));
  report.Reset();
  int err = 0;
  const ssize_t n = RetryOnEintr([&] { return ::read(report_read.get(), &err, sizeof err); });
  if (n != static_cast<ssize_t>(sizeof err)) return pid;
  (void)Wait(pid);
  return text::Fail(text::FileError("exec", path, err));
}

}  // namespace

text::Result<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string_view path = env == nullptr ? "" : env;
  if (!name.empty()) {
    // Root takes programs only from directories that are root's alone: an
    // empty or relative element would run whatever lies in the working
    // directory, and a directory someone else may write (a user's own bin
    // on the PATH sudo kept) would run what that user put there, as root.
    const bool roots_only = ::geteuid() == 0;
    for (const std::string_view element : text::Split(path, ':')) {
      if (roots_only && !OnlyRootMayChange(std::string(element))) continue;
      // An empty element stands for the working directory.
      std::string dir = element.empty() ? "." : std::string(element);
      dir += '/';
      dir += name;
      if (IsExecutable(dir)) return dir;
    }
  }
  return text::Fail("exec: \"" + name + "\": executable file not found in $PATH");
}

text::Result<std::string> FindSystemProgram(const std::string& name, const Prefix& prefix) {
  text::Result<std::string> on_path = FindProgram(name);
  if (on_path || name.empty()) return on_path;
  for (const std::string_view dir : kSystemDirs) {
    std::string candidate = prefix(std::string(dir) + "/" + name);
    if (IsExecutable(candidate)) return candidate;
  }
  return on_path;
}

text::Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                          const SpawnOptions& options) {
  const Stdio& stdio = options.stdio;
  // A source descriptor among 0..2 could be overwritten by an earlier dup2
  // before its own turn comes, so such sources are first moved above 2.
  std::array<Fd, 3> lifted;
  std::array<int, 3> sources = {stdio.in, stdio.out, stdio.err};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i] < 0 || sources[i] > 2 || sources[i] == static_cast<int>(i)) continue;
    lifted[i] = Fd(::fcntl(sources[i], F_DUPFD_CLOEXEC, 3));
    if (!lifted[i].valid()) return text::Fail(text::FileError("exec", path, errno));
    sources[i] = lifted[i].get();
  }
  const std::vector<std::string> env = ChildEnvironment(options.as);
  const std::vector<char*> args = Pointers(argv);
  const std::vector<char*> envp = Pointers(env);
  if (options.as || options.group == Group::kOwn) {
    return StartForked(options, path, args.data(), envp.data(), sources);
  }

  SpawnSetup setup;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // dup2 onto itself clears close-on-exec, so a descriptor already in
    // place survives too.
    if (sources[i] >= 0) {
      ::posix_spawn_file_actions_adddup2(setup.actions(), sources[i], static_cast<int>(i));
    }
  }
  sigset_t defaults = ChildDefaultSignals();
  ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(setup.attr(), &none);
  ::posix_spawnattr_setflags(setup.attr(),
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  pid_t pid = -1;
  const int err =
      ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), args.data(), envp.data());
  if (err != 0) return text::Fail(text::FileError("exec", path, err));
  return pid;
}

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
