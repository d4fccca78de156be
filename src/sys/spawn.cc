#include "sys/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "sys/child_wait.h"
#include "sys/fd.h"
#include "sys/interrupts.h"
#include "sys/io.h"
#include "sys/secret_variables.h"
#include "text/system_error.h"

extern char** environ;

namespace mavo::sys {
namespace {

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

}  // namespace mavo::sys
