/*
 * Runs a table of texts through Split at ':' and compares whole vectors, so a lost or extra empty
 * part fails.
 */
#include "text/split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace mavo::text {
namespace {

using Parts = std::vector<std::string_view>;

TEST(Split, KeepsEveryPartEvenTheEmptyOnes) {
  const std::pair<std::string_view, Parts> cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a:b", {"a", "b"}},
      {"a::b", {"a", "", "b"}},
      {":a:", {"", "a", ""}},
      {"root:x:0:0::/root:/bin/sh", {"root", "x", "0", "0", "", "/root", "/bin/sh"}},
  };
  // The text is printed on failure to tell which row broke.
  for (const auto& [text, want] : cases) EXPECT_EQ(Split(text, ':'), want) << text;
}

}  // namespace
}  // namespace mavo::text
