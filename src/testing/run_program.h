// Runs a program (the built tool, usually) the way a user would, and gives
// back what it wrote on each stream and how it ended.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mavo::testing {

struct ProgramResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
};

struct ProgramOptions {
  // Variables set (or, with an empty optional, removed) on top of the
  // test's own environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> stdin_text;  // absent: /dev/null
  std::string cwd;                        // empty: the test's own
  // Run under these ids (the test must be root); -1 keeps the test's own.
  int uid = -1;
  int gid = -1;
  // Starts the program in a process group of its own.
  bool own_group = false;
  // Standard output goes to this file instead ("/dev/full"), or to a pipe
  // whose reader has gone; either way nothing of it is captured.
  std::string out_file;
  bool out_unread = false;
  // The standard streams (0, 1, 2) the program starts without: closed.
  std::vector<int> closed;
};

// Waits for a child, killing it when it is still there after 30 s, so that a
// run stuck at a prompt fails the test instead of hanging it. The wait status.
int WaitOrKill(pid_t pid);

// In a child after the fork, its standard streams set: takes on the options'
// environment, working directory and ids and runs argv, found on PATH. Ends
// the child with 126 when a setting fails and 127 when argv cannot be run.
[[noreturn]] void ExecInChild(const std::vector<std::string>& argv, const ProgramOptions& options);

[[nodiscard]] ProgramResult RunProgram(const std::vector<std::string>& argv,
                                       const ProgramOptions& options = {});

}  // namespace mavo::testing
