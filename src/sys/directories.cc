#include "sys/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "sys/fd.h"
#include "sys/io.h"
#include "text/path.h"
#include "text/system_error.h"

namespace mavo::sys {
namespace {

// The directory name in dir, never through a symbolic link.
Fd OpenDirectoryIn(int dir, const std::string& name) {
  return Fd(RetryOnEintr([&] {
    return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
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

// Whether name matches one element of a pattern, "*" standing for any run of
// characters (the empty run and a leading "." included).
bool Matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // the last "*" seen
  std::size_t resume = 0;                     // where in name that "*" stopped
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) elements.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return elements;
}

}  // namespace

text::Result<Fd> MakeDirs(const std::string& path, unsigned mode) {
  if (!path.starts_with('/')) return text::Fail(text::FileError("mkdir", path, EINVAL));
  Fd dir(RetryOnEintr([] { return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.valid()) return text::Fail(text::FileError("mkdir", "/", errno));
  std::string walked;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    walked += "/" + name;
    Fd next = OpenDirectoryIn(dir.get(), name);
    if (!next.valid() && errno == ENOENT) {
      // Someone else may make it in the meantime, which is just as good.
      if (::mkdirat(dir.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return text::Fail(text::FileError("mkdir", walked, errno));
      }
      next = OpenDirectoryIn(dir.get(), name);
    }
    if (!next.valid()) return text::Fail(text::FileError("mkdir", walked, errno));
    dir = std::move(next);
  }
  return dir;
}

text::Result<Fd> OwnDirectory(const std::string& path, unsigned mode) {
  text::Result<Fd> made = MakeDirs(path, mode);
  if (!made) return made;
  Fd dir = *std::move(made);
  if (::fchown(dir.get(), ::geteuid(), ::getegid()) != 0) {
    return text::Fail(text::FileError("chown", path, errno));
  }
  if (::fchmod(dir.get(), static_cast<mode_t>(mode)) != 0) {
    return text::Fail(text::FileError("chmod", path, errno));
  }
  return dir;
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

std::vector<std::string> Expand(std::string_view pattern, const Prefix& prefix) {
  const std::vector<std::string_view> elements = Elements(pattern);
  // The elements before the first "*" name one directory; only from there on
  // are directories listed.
  std::string base = "/";
  std::size_t i = 0;
  for (; i < elements.size() && elements[i].find('*') == std::string_view::npos; ++i) {
    base = text::Join(base, elements[i]);
  }
  if (i == elements.size()) {
    struct stat st {};
    if (::lstat(prefix(base).c_str(), &st) != 0) return {};
    return {base};
  }
  std::vector<std::string> level = {base};
  for (; i < elements.size(); ++i) {
    std::vector<std::string> next;
    for (const std::string& dir : level) {
      for (const std::string& name : SortedNames(prefix(dir))) {
        if (Matches(elements[i], name)) next.push_back(text::Join(dir, name));
      }
    }
    level = std::move(next);
  }
  return level;
}

}  // namespace mavo::sys
