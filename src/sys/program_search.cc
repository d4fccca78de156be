#include "sys/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "sys/root_only.h"
#include "text/split.h"

namespace mavo::sys {
namespace {

// A regular file that someone may execute; directories and other files on
// PATH are passed over, as a shell would.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

text::Result<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  const std::string_view path = env == nullptr ? "" : env;
  if (!name.empty()) {
    // Root takes programs only from directories that are root's alone: an
    // empty or relative element would run whatever lies in the working
    // directory, and a directory someone else may write (a user's own bin
    // on the PATH sudo kept) would run what that user put there, as root.
    const bool roots_only = ::geteuid() == 0;
    for (const std::string_view element : text::Split(path, ':')) {
      if (roots_only && !OnlyRootMayChange(std::string(element))) continue;
      // An empty element stands for the working directory.
      std::string dir = element.empty() ? "." : std::string(element);
      dir += '/';
      dir += name;
      if (IsExecutable(dir)) return dir;
    }
  }
  return text::Fail("exec: \"" + name + "\": executable file not found in $PATH");
}

text::Result<std::string> FindSystemProgram(const std::string& name, const Prefix& prefix) {
  text::Result<std::string> on_path = FindProgram(name);
  if (on_path || name.empty()) return on_path;
  for (const std::string_view dir : kSystemDirs) {
    std::string candidate = prefix(std::string(dir) + "/" + name);
    if (IsExecutable(candidate)) return candidate;
  }
  return on_path;
}

}  // namespace mavo::sys
