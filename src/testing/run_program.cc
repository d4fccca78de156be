/*
 * Runs a program in a forked child and collects its output and how it ended. RunProgram points the
 * child's standard streams at temporary files and hands over to ExecInChild, which applies the
 * options and never returns; the parent waits, then reads the files back. Files, unlike pipes,
 * need no draining while the child runs.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "sys/files.h"

extern char** environ;

namespace mavo::testing {
namespace {

// A temporary file opened for reading and writing, removed at once so that
// only the descriptor keeps it.
int TempFd(std::string& path) {
  path = (std::filesystem::temp_directory_path() / "mavo-run-XXXXXX").string();
  return ::mkstemp(path.data());
}

}  // namespace

int WaitOrKill(pid_t pid) {
  int status = 0;
  // 300 polls 100 ms apart make the 30 s; WNOHANG returns 0 while the child still runs, which
  // keeps the loop going.
  for (int waited = 0; waited < 300; ++waited) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return status;
    ::usleep(100000);
  }
  ADD_FAILURE() << "the child was still running after 30 s";
  ::kill(pid, SIGKILL);
  // SIGKILL only ends the child; this wait reaps it and fetches the status.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void ExecInChild(const std::vector<std::string>& argv, const ProgramOptions& options) {
  for (const auto& [name, value] : options.env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (options.own_group && ::setpgid(0, 0) != 0) ::_exit(126);
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  // Drop root's supplementary groups too, so the child is only that user.
  if (options.uid >= 0 && ::setgroups(0, nullptr) != 0) ::_exit(126);
  // The group goes before the user: once setuid has given up root, setgid to another group would
  // be refused.
  if (options.gid >= 0 && ::setgid(static_cast<gid_t>(options.gid)) != 0) ::_exit(126);
  if (options.uid >= 0 && ::setuid(static_cast<uid_t>(options.uid)) != 0) ::_exit(126);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which outlive them here because execvp replaces the
  // process or fails into _exit.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramResult result;
  std::string out_path, err_path, in_path;
  const int out_fd = TempFd(out_path);
  const int err_fd = TempFd(err_path);
  int in_fd = -1;
  if (options.stdin_text) {
    in_fd = TempFd(in_path);
    const std::string& s = *options.stdin_text;
    if (::write(in_fd, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
      ADD_FAILURE() << "write";
    ::lseek(in_fd, 0, SEEK_SET);
  } else {
    in_fd = ::open("/dev/null", O_RDONLY);
  }
  int unread[2] = {-1, -1};
  // With the read end closed before the fork, the child's writes meet a pipe without a reader:
  // SIGPIPE, or EPIPE if that is ignored.
  if (options.out_unread && ::pipe2(unread, O_CLOEXEC) == 0) ::close(unread[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    if (!options.out_file.empty()) ::dup2(::open(options.out_file.c_str(), O_WRONLY), 1);
    if (options.out_unread) ::dup2(unread[1], 1);
    // Closing comes after every dup2, which would otherwise open the stream again.
    for (const int fd : options.closed) ::close(fd);
    ExecInChild(argv, options);
  }
  if (unread[1] >= 0) ::close(unread[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Just one of the two branches applies, so a signalled child keeps exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  result.out = sys::ReadFile(out_path).value_or("");
  result.err = sys::ReadFile(err_path).value_or("");
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  if (!in_path.empty()) ::unlink(in_path.c_str());
  return result;
}

}  // namespace mavo::testing
