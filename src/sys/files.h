// Whole-file reads and path look-ups, reporting failures the way the tool
// words them ("open PATH: reason", "read PATH: reason").
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::sys {

// The whole content of a file.
[[nodiscard]] text::Result<std::string> ReadFile(const std::string& path);

// Whether the path can be looked up, following symbolic links.
[[nodiscard]] bool Exists(const std::string& path);

// Which file a path or descriptor leads to: two names of one file have the
// same device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The file a path leads to, following symbolic links; none when it cannot be
// looked up.
[[nodiscard]] std::optional<FileId> IdOf(const std::string& path);
[[nodiscard]] std::optional<FileId> IdOf(int fd);

// A file as a command names it, for the one rule of what is the same file
// (see IsBackedBy): its absolute path, and its device and inode when it
// could be looked at.
struct NamedFile {
  std::string path;
  std::optional<FileId> id;
};
// The file at path, looked up (following links) as the caller may.
[[nodiscard]] NamedFile NamedFileAt(const std::string& path);
// The file open as fd, which path names.
[[nodiscard]] NamedFile NamedFileOf(const std::string& path, int fd);

}  // namespace mavo::sys
