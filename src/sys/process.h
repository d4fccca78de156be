// Starting programs with an argument vector (never a shell), finding them on
// PATH, waiting for them, and describing how they ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "text/error.h"

namespace mavo::sys {

// The path to start for a program name: a name holding "/" is used as it is;
// any other is looked up in PATH, so that a missing program is reported
// before anything starts, as: exec: "NAME": executable file not found in $PATH
[[nodiscard]] text::Result<std::string> FindProgram(const std::string& name);

// Where the child's standard streams go: a descriptor to duplicate onto 0, 1
// or 2, or -1 to keep the tool's own.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts path with argv (argv[0] included) and the tool's environment. The
// child starts with the interrupt, termination and broken-pipe signals at
// their default action and no signal blocked. A start failure reads
// "exec PATH: reason".
[[nodiscard]] text::Result<pid_t> Spawn(const std::string& path,
                                        const std::vector<std::string>& argv, Stdio stdio);

// Waits for the child to end, retrying on EINTR; the raw wait status, or -1
// when the child cannot be waited for (which reads as a failure, not an exit).
[[nodiscard]] int Wait(pid_t pid);

// How a child ended, in the tool's words: "" for exit status 0, else
// "exit status N", or "signal: killed" with " (core dumped)" when it dumped.
[[nodiscard]] std::string DescribeEnd(int wait_status);

}  // namespace mavo::sys
