#include "cli/owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"

namespace mavo::cli {
namespace {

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
    const testing::ScopedEnv sudo("SUDO_UID", value);
    EXPECT_EQ(owner(), want) << (value ? "\"" + *value + "\"" : "unset");
  }
}

}  // namespace
}  // namespace mavo::cli
