// Starting a program with an argument vector (never a shell): its standard
// streams, the user it runs as, and the process group it begins in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "sys/users.h"
#include "text/error.h"

namespace mavo::sys {

// Where the child's standard streams go: a descriptor to duplicate onto 0, 1
// or 2, or -1 to keep the tool's own.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Which process group a program begins in.
enum class Group {
  // The tool's own: what the terminal sends its foreground group (a Ctrl-C)
  // reaches the program as it reaches the tool.
  kTool,
  // A group of its own, out of reach of the interrupt, quit and hang-up
  // signals that the terminal sends to its foreground group: for the
  // programs that take the system back to a safe state, which a second
  // Ctrl-C must not cut short. Such programs must not read the terminal.
  kOwn,
};

// How a program starts.
struct SpawnOptions {
  Stdio stdio;
  // With a user (root only), it runs as that user: the user's uid, gid and
  // supplementary groups, and HOME, USER and LOGNAME set to the user's.
  std::optional<User> as;
  Group group = Group::kTool;
};

// Starts path with argv (argv[0] included) and the tool's environment, less
// the withheld variables, as options say. The child starts with the
// interrupt, termination, hang-up, quit and broken-pipe signals at their
// default action and no signal blocked; in a group of its own, none that the
// terminal sent before it left the tool's group reaches it. A start failure
// reads "exec PATH: reason".
[[nodiscard]] text::Result<pid_t> Spawn(const std::string& path,
                                        const std::vector<std::string>& argv,
                                        const SpawnOptions& options);

}  // namespace mavo::sys
