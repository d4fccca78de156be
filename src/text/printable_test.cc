#include "text/printable.h"

#include <gtest/gtest.h>

namespace mavo::text {
namespace {

TEST(IsPrintable, FollowsTheUnicodeCategories) {
  EXPECT_FALSE(IsPrintable(0x1F));
  EXPECT_TRUE(IsPrintable(0x20));
  EXPECT_TRUE(IsPrintable(0x7E));
  EXPECT_FALSE(IsPrintable(0x7F));
  EXPECT_TRUE(IsPrintable(0x3400));  // the first and last of CJK extension A,
  EXPECT_TRUE(IsPrintable(0x4DBF));  // given as a block in the database
  EXPECT_TRUE(IsPrintable(0xAC00));  // Hangul syllables, likewise
  EXPECT_TRUE(IsPrintable(0xD7A3));
  EXPECT_FALSE(IsPrintable(0xD7A4));
  EXPECT_FALSE(IsPrintable(0xD800));  // surrogates are never printable
  EXPECT_TRUE(IsPrintable(0x11F00));  // Kawi, new in Unicode 15.0
  EXPECT_TRUE(IsPrintable(0x1F6DC));  // wireless symbol, new in Unicode 15.0
  EXPECT_FALSE(IsPrintable(0x2FFC));  // assigned only in Unicode 15.1
  EXPECT_TRUE(IsPrintable(0xE01EF));
  EXPECT_FALSE(IsPrintable(0xE01F0));
  EXPECT_FALSE(IsPrintable(0x10FFFF));
  EXPECT_FALSE(IsPrintable(0x110000));
  EXPECT_FALSE(IsPrintable(0xFFFFFFFF));
}

}  // namespace
}  // namespace mavo::text
