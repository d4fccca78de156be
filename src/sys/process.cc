#include "sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "sys/fd.h"
#include "sys/io.h"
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

}  // namespace

text::Result<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string_view path = env == nullptr ? "" : env;
  if (!name.empty()) {
    for (const std::string_view element : text::Split(path, ':')) {
      // An empty element stands for the working directory.
      std::string dir = element.empty() ? "." : std::string(element);
      dir += '/';
      dir += name;
      if (IsExecutable(dir)) return dir;
    }
  }
  return text::Fail("exec: \"" + name + "\": executable file not found in $PATH");
}

text::Result<std::string> FindSystemProgram(const std::string& name, const Root& root) {
  text::Result<std::string> on_path = FindProgram(name);
  if (on_path || name.empty()) return on_path;
  for (const std::string_view dir : kSystemDirs) {
    std::string candidate = root(std::string(dir) + "/" + name);
    if (IsExecutable(candidate)) return candidate;
  }
  return on_path;
}

text::Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                          Stdio stdio) {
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

  SpawnSetup setup;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // dup2 onto itself clears close-on-exec, so a descriptor already in
    // place survives too.
    if (sources[i] >= 0) {
      ::posix_spawn_file_actions_adddup2(setup.actions(), sources[i], static_cast<int>(i));
    }
  }
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGINT);
  ::sigaddset(&defaults, SIGTERM);
  ::sigaddset(&defaults, SIGHUP);
  ::sigaddset(&defaults, SIGQUIT);
  ::sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(setup.attr(), &none);
  ::posix_spawnattr_setflags(setup.attr(),
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int err =
      ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), args.data(), environ);
  if (err != 0) return text::Fail(text::FileError("exec", path, err));
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (RetryOnEintr([&] { return ::waitpid(pid, &status, 0); }) < 0) return -1;
  return status;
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
