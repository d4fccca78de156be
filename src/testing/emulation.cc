/*
 * Finds out by trial how posix_spawn reports a failed start, and filters an emulator's lines out
 * of error text.
 */
#include "testing/emulation.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "text/split.h"

extern char** environ;

namespace mavo::testing {

bool SpawnReportsStartFailures() {
  static const bool reports = [] {
    char arg0[] = "/";
    char* argv[] = {arg0, nullptr};
    pid_t pid = -1;
    // A directory cannot be executed, so success here means the error was lost and a child exists,
    // which must be reaped.
    if (::posix_spawn(&pid, "/", nullptr, nullptr, argv, environ) != 0) return true;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }();
  return reports;
}

std::string WithoutEmulatorNotes(std::string_view err) {
  const std::vector<std::string_view> lines = text::Split(err, '\n');
  std::string kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A dropped line takes its newline along: a, a note and b on three lines become a and b on
    // two.
    if (lines[i].starts_with("qemu: uncaught target signal ")) continue;
    kept += lines[i];
    if (i + 1 < lines.size()) kept += '\n';
  }
  return kept;
}

}  // namespace mavo::testing
