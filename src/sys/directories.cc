#include "sys/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "sys/files.h"
#include "sys/io.h"
#include "text/system_error.h"

namespace mavo::sys {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The directory opened close-on-exec from the start; closedir owns the
// descriptor once fdopendir has taken it.
DirHandle OpenDir(const std::string& path) {
  const int fd =
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return DirHandle(dir);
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

std::vector<std::string> SortedNames(const std::string& dir) {
  const DirHandle handle = OpenDir(dir);
  if (!handle) return {};
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      // A listing that breaks off half way is no listing.
      if (errno != 0) return {};
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // std::string compares its bytes as unsigned char, exactly as strcmp does.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mavo::sys
