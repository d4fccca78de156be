#include "chest/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace mavo::chest {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The directory opened close-on-exec from the start; closedir owns the
// descriptor once fdopendir has taken it.
DirHandle OpenDir(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return DirHandle(dir);
}

}  // namespace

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

}  // namespace mavo::chest
