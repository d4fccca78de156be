// Starting programs with an argument vector (never a shell), finding them on
// PATH, waiting for them, and describing how they ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/deadline.h"
#include "sys/interrupts.h"
#include "sys/prefix.h"
#include "sys/users.h"
#include "text/error.h"

namespace mavo::sys {

// The path to start for a program name: a name holding "/" is used as it is;
// any other is looked up in PATH (as root, only in the directories that are
// root's alone: OnlyRootMayChange), so that a missing program is reported
// before anything starts, as: exec: "NAME": executable file not found in $PATH
[[nodiscard]] text::Result<std::string> FindProgram(const std::string& name);

// Where Debian and the systems built on it keep the system's own programs,
// in the order they are searched after PATH. An ordinary user's PATH has
// none of the sbin directories, yet cryptsetup, losetup and mkfs.btrfs live
// there.
inline constexpr std::string_view kSystemDirs[] = {"/usr/local/sbin", "/usr/sbin", "/sbin",
                                                   "/usr/bin", "/bin"};

// FindProgram for one of the system programs the tool is built on: PATH
// first, then kSystemDirs under prefix. The error when neither has it is
// FindProgram's.
[[nodiscard]] text::Result<std::string> FindSystemProgram(const std::string& name,
                                                          const Prefix& prefix);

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

// Waits for a child that has ended or is about to (one whose end an earlier
// wait saw, one whose start failed), retrying on EINTR; the raw wait status,
// or -1 when the child cannot be waited for (which reads as a failure, not an
// exit).
[[nodiscard]] int Wait(pid_t pid);

// How a wait under a deadline came out.
struct Waited {
  // The raw wait status, or -1 when the child cannot be waited for.
  int status = -1;
  // The deadline passed before the child ended: it was ended, then reaped.
  bool overdue = false;
};

// Waits for the child to end, up to the deadline. An interrupt signal that
// comes meanwhile is taken as it comes (see Interrupt), so that one sent
// later cannot take its place; the wait goes on. A child still running at
// the deadline is asked to end (SIGTERM, and SIGCONT should it be stopped)
// and killed (SIGKILL) once the deadline's grace has passed. A child that
// leads a process group of its own (Group::kOwn) is ended with its whole
// group, whatever it started included; one in the tool's group is ended
// alone, never the tool with it.
[[nodiscard]] Waited Wait(pid_t pid, const Interrupt& interrupt, const Deadline& deadline);

// Waits for the child to end, and meanwhile hands each interrupt signal that
// comes to on_signal, taken (Interrupt::TakeNext) and not kept (on the
// tool's own thread: no handler runs). It leaves the child to Wait to reap:
// until then its pid names no other process, so that a signal on_signal
// sends it cannot reach a stranger. False when the child cannot be waited
// for.
[[nodiscard]] bool AwaitEnd(pid_t pid, const Interrupt& interrupt,
                            const std::function<void(const TakenSignal&)>& on_signal);

// How a child ended, in the tool's words: "" for exit status 0, else
// "exit status N", or "signal: killed" with " (core dumped)" when it dumped.
[[nodiscard]] std::string DescribeEnd(int wait_status);

}  // namespace mavo::sys
