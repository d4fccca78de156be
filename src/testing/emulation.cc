#include "testing/emulation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace mavo::testing {

bool SpawnReportsStartFailures() {
  static const bool reports = [] {
    char arg0[] = "/";
    char* argv[] = {arg0, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/", nullptr, nullptr, argv, environ) != 0) return true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }();
  return reports;
}

}  // namespace mavo::testing
