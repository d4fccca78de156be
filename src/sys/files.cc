/*
 * Reads whole files and asks the kernel which file a path or descriptor leads to; nothing is
 * cached, so an answer holds only for the moment of the call.
 */
#include "sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/fd.h"
#include "sys/io.h"
#include "text/system_error.h"

namespace mavo::sys {

text::Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return text::Fail(text::FileError("open", path, errno));
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ReadSome(fd.get(), buf, sizeof buf);
    // The error is built from errno before fd's destructor closes the file, which could change it.
    if (n < 0) return text::Fail(text::FileError("read", path, errno));
    if (n == 0) return content;
    content.append(buf, static_cast<std::size_t>(n));
  }
}

bool Exists(const std::string& path) {
  struct stat st {};
  // Any failure counts as absent: a dangling link, or a directory that may not be searched.
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> IdOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

NamedFile NamedFileAt(const std::string& path) { return {.path = path, .id = IdOf(path)}; }

// The id comes from the descriptor, so it stays right even if path has since been renamed or
// replaced.
NamedFile NamedFileOf(const std::string& path, int fd) { return {.path = path, .id = IdOf(fd)}; }

}  // namespace mavo::sys
