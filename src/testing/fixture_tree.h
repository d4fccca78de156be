// A temporary directory tree for tests: files, directories and symbolic links
// laid out under one root, removed again when the fixture goes.
#pragma once

#include <string>
#include <string_view>

#include "sys/root.h"

namespace mavo::testing {

class FixtureTree {
 public:
  FixtureTree();
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;
  ~FixtureTree();

  // path is absolute as the tool sees it ("/proc/devices"); parents are made.
  void File(std::string_view path, std::string_view content);
  void Dir(std::string_view path);
  void Link(std::string_view path, std::string_view target);

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] sys::Root root() const { return sys::Root(dir_); }
  [[nodiscard]] std::string operator()(std::string_view path) const {
    return dir_ + std::string(path);
  }

 private:
  std::string dir_;
};

}  // namespace mavo::testing
