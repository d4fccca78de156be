#include "cli/owner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mavo::cli {
namespace {

// Sets SUDO_UID (or removes it) for one test and puts it back afterwards.
class SudoUid {
 public:
  explicit SudoUid(const std::optional<std::string>& value) {
    if (const char* old = ::getenv("SUDO_UID")) old_ = old;
    if (value) {
      ::setenv("SUDO_UID", value->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
  }
  SudoUid(const SudoUid&) = delete;
  SudoUid& operator=(const SudoUid&) = delete;
  ~SudoUid() {
    if (old_) {
      ::setenv("SUDO_UID", old_->c_str(), 1);
    } else {
      ::unsetenv("SUDO_UID");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(Owner, TakesSudoUidOnlyWhenItIsASigned32BitDecimal) {
  const auto real = static_cast<std::int32_t>(::getuid());
  const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases = {
      {"1000", 1000},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0001000", 1000},
      {" 1000", real},
      {"1000 ", real},
      {"10a", real},
      {"2147483648", real},
      {"-2147483649", real},
      {"99999999999999999999", real},
      {"+", real},
      {"-", real},
      {"+-1", real},
      {"١٢", real},  // Arabic-Indic digits are not ASCII digits
      {"", real},
      {std::nullopt, real},
  };
  for (const auto& [value, want] : cases) {
    const SudoUid sudo(value);
    EXPECT_EQ(owner(), want) << (value ? "\"" + *value + "\"" : "unset");
  }
}

}  // namespace
}  // namespace mavo::cli
