// The directory under which the system's own files are read and made: the
// kernel's (/sys, /proc, /dev), the modules on disk (/lib/modules), the
// system's programs (/usr/sbin) and the mount points (/run/media). "/" in the
// tool; a fixture tree in tests. Dispatch makes it once and hands it down:
// no function takes it by default, so none can drop it unnoticed.
#pragma once

#include <string>
#include <string_view>

namespace mavo::sys {

class Prefix {
 public:
  explicit Prefix(std::string dir) : dir_(std::move(dir)) {}

  // The absolute path as found under this prefix.
  [[nodiscard]] std::string operator()(std::string_view absolute) const {
    if (dir_.empty() || dir_ == "/") return std::string(absolute);
    return dir_ + std::string(absolute);
  }

 private:
  std::string dir_;
};

}  // namespace mavo::sys
