// Linked into every test program, never into the tool. A test that attaches
// real loop devices, or reads the kernel's list of them, holds the machine's
// one lock for as long as its process runs: ctest keeps such tests of one run
// apart (RESOURCE_LOCK), and this keeps two runs on one machine apart too (two
// checkouts, or CI beside a developer's run), which would otherwise see each
// other's devices. ctest names the lock file in MAVO_TESTS_LOOP_LOCK for those
// tests alone; scripts/valgrind takes the same lock around a whole program.
// The lock goes with the process.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>

#include "sys/fd.h"

namespace {

class LoopDevicesLock {
 public:
  LoopDevicesLock() {
    const char* path = std::getenv("MAVO_TESTS_LOOP_LOCK");
    if (path == nullptr || *path == '\0') return;
    // Read-only is enough for flock, and opens a lock file another user made.
    held_ = mavo::sys::Fd(::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!held_.valid()) return;
    while (::flock(held_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  mavo::sys::Fd held_;
};

const LoopDevicesLock kLoopDevicesLock;

}  // namespace
