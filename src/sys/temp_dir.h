// A private temporary directory (mode 0700, a name no one held before) that
// is removed again when its owner lets go of it.
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::sys {

class TempDir {
 public:
  // Makes prefix followed by random decimal digits in parent, or, without
  // one, in $TMPDIR or in /tmp when TMPDIR is empty or unset; a name already
  // taken is drawn again.
  [[nodiscard]] static text::Result<TempDir> Create(std::string_view prefix,
                                                    std::string_view parent = "");

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  // Only rmdir: the directory may still be a mount point, and then it and
  // whatever is mounted on it are left alone.
  ~TempDir();

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  void Remove();

  std::string path_;
};

}  // namespace mavo::sys
