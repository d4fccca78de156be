// The process entry of mavo-chest: one command per run.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "sys/output.h"
#include "sys/private_memory.h"

int main(int argc, char** argv) {
  // Before any passphrase is in memory: no core dump may hold it.
  if (const auto kept = mavo::sys::KeepMemoryPrivate(); !kept) {
    mavo::sys::WriteOut(STDERR_FILENO, mavo::cli::FailureLine(kept.error().message()));
    return 1;
  }
  return mavo::cli::Dispatch(std::vector<std::string>(argv, argv + argc));
}
