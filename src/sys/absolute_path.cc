/*
 * Puts the working directory before a path that does not start with a slash, then cleans the
 * result.
 */
#include "sys/absolute_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "text/path.h"
#include "text/system_error.h"

namespace mavo::sys {

text::Result<std::string> Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return text::CleanPath(path);
  std::string cwd(PATH_MAX, '\0');
  // ERANGE means the buffer was too small, so it doubles and tries again.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return text::Fail("getcwd: " + text::SystemText(errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return text::CleanPath(cwd + "/" + std::string(path));
}

}  // namespace mavo::sys
