// Which processes keep a mounted filesystem busy, as /proc shows them (read
// under a prefix, a fixture tree in tests): the ones whose working
// or root directory is inside it, that have a file in it open, or a file in
// it mapped into their memory. An ordinary user sees only their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sys/prefix.h"

namespace mavo::sys {

struct UsingProcess {
  pid_t pid = 0;
  std::string name;  // the kernel's short name for it (comm)
  std::string how;   // "works in it", "has a file in it open", "has a file in it mapped"
};

// By pid, each process once, with the first way it holds dir that is found
// in the order above.
[[nodiscard]] std::vector<UsingProcess> ProcessesUsing(const std::string& dir,
                                                       const Prefix& prefix);

// "bash (pid 812) works in it, less (pid 840) has a file in it open", each
// name shown as text::ShownName shows it.
[[nodiscard]] std::string Described(const std::vector<UsingProcess>& processes);

}  // namespace mavo::sys
