// A temporary directory tree for tests: files, directories, symbolic links and
// small shell scripts that stand in for external programs, laid out under one
// root and removed again when the fixture goes.
#pragma once

#include <string>
#include <string_view>

#include "sys/prefix.h"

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
  // Writes "#!/bin/sh" and body as path ("/bin/tool", or a bare name for one
  // at the top) with mode; returns its full path.
  std::string Script(std::string_view path, std::string_view body, unsigned mode = 0755);

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] sys::Prefix prefix() const { return sys::Prefix(dir_); }
  [[nodiscard]] std::string operator()(std::string_view path) const {
    return dir_ + (path.starts_with('/') ? "" : "/") + std::string(path);
  }

 private:
  std::string dir_;
};

}  // namespace mavo::testing
