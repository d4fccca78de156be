// The directory under which the kernel's files (/sys, /proc, /dev, /lib) are
// read: "/" in the tool, a fixture tree in tests. Only sys reads them; the
// layers above pass a Root down and ask sys what they need to know.
#pragma once

#include <string>
#include <string_view>

namespace mavo::sys {

class Root {
 public:
  Root() = default;
  explicit Root(std::string dir) : dir_(std::move(dir)) {}

  // The absolute path as seen under this root.
  [[nodiscard]] std::string operator()(std::string_view absolute) const {
    if (dir_.empty() || dir_ == "/") return std::string(absolute);
    return dir_ + std::string(absolute);
  }

 private:
  std::string dir_ = "/";
};

}  // namespace mavo::sys
