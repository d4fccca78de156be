// Small shell scripts written at test time into a directory of their own, to
// stand in for external programs; and environment variables set for the
// length of a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mavo::testing {

class ScriptDir {
 public:
  ScriptDir();
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;
  ~ScriptDir();

  // Writes "#!/bin/sh" and body as name, with mode; returns its path.
  std::string Script(std::string_view name, std::string_view body, unsigned mode = 0755);

  [[nodiscard]] const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Sets (or, with nullopt, removes) one environment variable and puts the old
// value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace mavo::testing
