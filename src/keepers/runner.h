// The seam through which the keepers and the engine run the programs that
// change the system (losetup, cryptsetup, mkfs.btrfs, mount, umount, the disk
// service's clients), so that tests record command lines instead of starting
// processes. The tool's own helpers that touch nothing (stty at the prompt)
// and the ledger program that enter hands the terminal to are started with
// sys::Spawn directly: they are not steps of a chest's life.
#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/spawn.h"
#include "text/error.h"

namespace mavo::keepers {

// What a run gives back: the program's standard output and standard error
// together, trimmed, and the error when it failed. The output is returned in
// both cases, since a caller may want to read why a program failed.
struct Ran {
  std::string output;
  std::optional<text::Error> error;
  // The status the program exited with; absent when it could not be started
  // or a signal ended it. Some programs say why they failed only through it.
  std::optional<int> exit_code;
  // The signal that ended it, when one from outside the tool did (the kernel
  // ends a process for want of memory with SIGKILL); absent when it exited,
  // could not be started, or was ended at its deadline.
  std::optional<int> signal;
  // Whether the command had been interrupted by the time the program ended
  // (it may have been let run to its end): a step of several programs stops
  // at the next one.
  bool interrupted = false;
};

class Runner {
 public:
  virtual ~Runner() = default;
  // input: absent means the null device; present (even empty) means a pipe
  // that carries exactly these bytes and then end of file. group: the
  // tool's own for a step forward, one of its own for a step that takes the
  // system back to a safe state (an unmount, lock or detach, and a key
  // slot's rewrite), which a Ctrl-C typed again must not cut short.
  // deadline: how long the program may take from its start, chosen per step
  // (keepers/deadlines.h); once it has passed, the program is ended (see
  // sys::Wait) and the run fails with Overdue's message.
  [[nodiscard]] virtual Ran Run(std::optional<std::string_view> input, const std::string& program,
                                const std::vector<std::string>& args, sys::Group group,
                                std::chrono::milliseconds deadline) = 0;
  // Run, for a program that takes long (a scrub of a large chest), with
  // watch asked about once a second while it runs: to show how far it has
  // got, and whether it is to go on. Once watch says no, or the command's
  // interrupt has come (asked at each look), the program is ended as at its
  // deadline and the run fails with Stopped's message.
  [[nodiscard]] virtual Ran RunWatched(std::optional<std::string_view> input,
                                       const std::string& program,
                                       const std::vector<std::string>& args, sys::Group group,
                                       std::chrono::milliseconds deadline,
                                       const std::function<bool()>& watch) = 0;
  // Whether Run would find the program at all; when not, the error a run of
  // it would fail with. Asked before anything is written or asked of the
  // user, so that a missing program stops a command before it begins.
  [[nodiscard]] virtual text::Result<void> Finds(const std::string& program) = 0;
};

// The error number of a run that was ended at its deadline.
inline constexpr int kOverdue = ETIMEDOUT;

// The error of a run that was ended at its deadline: "PROGRAM did not finish
// within 25 s", the time in whole minutes from two minutes on, in
// milliseconds when it is no whole number of seconds. Its error number is
// kOverdue.
[[nodiscard]] std::string Overdue(const std::string& program, std::chrono::milliseconds deadline);

// The error of a run that its watch stopped: "PROGRAM was stopped".
[[nodiscard]] std::string Stopped(const std::string& program);

// A run's outcome without its output: its error, or none.
[[nodiscard]] text::Result<void> Outcome(const Ran& ran);

// The part of a text before its first line feed.
[[nodiscard]] std::string_view firstLine(std::string_view text);

}  // namespace mavo::keepers
