// An environment variable set for the length of a test.
#pragma once

#include <optional>
#include <string>

namespace mavo::testing {

// Sets (or, with nullopt, removes) one environment variable and puts the old
// value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace mavo::testing
