/*
 * Checks Count against a table of texts, each paired with its value or with none.
 */
#include "text/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mavo::text {
namespace {

TEST(Count, ReadsOnlyPlainDecimalDigits) {
  // 9223372036854775807 is the largest int64_t, so one more overflows. "-0" would parse as 0; the
  // check on the first character refuses it.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-0", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Count(text), want) << '"' << text << '"';
}

}  // namespace
}  // namespace mavo::text
