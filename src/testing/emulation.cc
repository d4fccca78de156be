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

std::string WithoutEmulatorNotes(std::string_view err) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = err.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? err.size() : end + 1;
    const std::string_view line = err.substr(start, next - start);
    if (!line.starts_with("qemu: uncaught target signal ")) kept += line;
    start = next;
  }
  return kept;
}

}  // namespace mavo::testing
