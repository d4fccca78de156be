#include "sys/directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "sys/files.h"
#include "text/system_error.h"

namespace mavo::sys {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

text::Result<void> MakeDirs(const std::string& path, unsigned mode) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (IsDirectory(trimmed)) return {};
  // Something that is no directory stands in the way; no parent can help.
  if (Exists(trimmed)) return text::Fail(text::FileError("mkdir", trimmed, ENOTDIR));
  const std::size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = MakeDirs(trimmed.substr(0, slash), mode); !made) return made;
  }
  if (::mkdir(trimmed.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Someone else may have made it in the meantime, which is just as good.
    if (IsDirectory(trimmed)) return {};
    return text::Fail(text::FileError("mkdir", trimmed, err));
  }
  return {};
}

}  // namespace mavo::sys
