// Waiting for a program the tool started: up to a deadline, taking the
// command's interrupt as it comes, or handing each signal on; and how it
// ended, in the tool's words.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "sys/deadline.h"
#include "sys/interrupts.h"

namespace mavo::sys {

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
