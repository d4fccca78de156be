#include "text/white_space.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace mavo::text {
namespace {

using Strings = std::vector<std::string_view>;

TEST(IsSpace, KnowsTheAsciiAndUnicodeSpaces) {
  for (const char32_t c :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
        char32_t{0x2000}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F},
        char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c :
       {U'a', U'0', char32_t{0}, char32_t{0x1C}, char32_t{0x7F}, char32_t{0x1FFF}, char32_t{0x200B},
        char32_t{0x180E}, char32_t{0xFEFF}, char32_t{0x2060}}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<unsigned>(c);
  }
}

TEST(Trim, RemovesWhiteSpaceFromBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\n/dev/loop0\n", "/dev/loop0"},
      {"\u00a0x\u00a0", "x"},
      {"\u3000\u2028x y\u2029\u205f", "x y"},
      {"\u0085x\u1680", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is a format character
      {"x\u00e9", "x\u00e9"},              // a letter ending in the byte 0xA9
      {"\xa0x\xa0", "\xa0x\xa0"},          // a lone 0xA0 byte is not a no-break space
      {"\xc2 x \xc2", "\xc2 x \xc2"},      // nor is a lead byte cut short
      {" \xe2\x80\xa8 x", "x"},            // but the whole U+2028 is
      {"\xe2\xc2\xa0", "\xe2"},            // a valid space after a broken sequence
      {"\xe2\x80\x80\x80", "\x80"},        // U+2000, then a stray byte that stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Trim(in), want) << '"' << in << '"';
}

TEST(Fields, SplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(Fields(""), Strings{});
  EXPECT_EQ(Fields(" \t\n "), Strings{});
  EXPECT_EQ(Fields("/dev/loop0 /mnt/a\\040b btrfs rw 0 0"),
            (Strings{"/dev/loop0", "/mnt/a\\040b", "btrfs", "rw", "0", "0"}));
  EXPECT_EQ(Fields("  a \t\n b  "), (Strings{"a", "b"}));
  EXPECT_EQ(Fields("a\u00a0b\u3000\u3000c"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(Fields("a\xa0"
                   "b"),
            Strings{"a\xa0"
                    "b"});
  EXPECT_EQ(Fields("\xc2 \xa0"), (Strings{"\xc2", "\xa0"}));
  EXPECT_EQ(Fields("caf\u00e9 \u00e9t\u00e9"), (Strings{"caf\u00e9", "\u00e9t\u00e9"}));
}

}  // namespace
}  // namespace mavo::text
