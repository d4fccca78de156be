/*
 * Checks the three size functions against tables of inputs and expected results. Accepted text
 * goes through Parse, and the count it gives goes on to Write, so one row covers both directions;
 * refused text is matched against the whole error message. Further tables try the edges: counts
 * near 2^63, numbers beyond what a double holds, and the points where Write changes unit. Word is
 * checked by its text and by parsing that text back.
 */
#include "size/size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace mavo::size {
namespace {

// The one being shifted is 64 bits wide because a plain int could not hold 2^40.
constexpr std::int64_t kKB = std::int64_t{1} << 10;
constexpr std::int64_t kMB = std::int64_t{1} << 20;
constexpr std::int64_t kGB = std::int64_t{1} << 30;
constexpr std::int64_t kTB = std::int64_t{1} << 40;
// This is 2^63 - 1, which has no exact double: its digits round up to 2^63 and Parse refuses them.
// It therefore serves as input for Write alone.
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

struct ReadCase {
  std::string in;
  std::int64_t bytes;
  // Need not resemble the input, since Write keeps one truncated tenth: 3073M is 3.0009 GB and
  // comes back as "3 GB".
  std::string written;
};

TEST(Parse, ReadsNumbersAndUnitsAndWritesThemBack) {
  // Fractions of a byte are dropped, not rounded: 0.1K is 102.4 and gives 102, and 1.5 gives 1.
  const ReadCase cases[] = {
      {"2G", 2 * kGB, "2 GB"},
      {"2g", 2 * kGB, "2 GB"},
      {"2 GB", 2 * kGB, "2 GB"},
      {"2gb", 2 * kGB, "2 GB"},
      {"2Gb", 2 * kGB, "2 GB"},
      {"500 mb", 500 * kMB, "500 MB"},
      {"1T", kTB, "1 TB"},
      {"1.5G", 3 * kGB / 2, "1.5 GB"},
      {"1.1G", 1181116006, "1 GB"},  // 1.1 × 2^30 = 1181116006.4, the fraction dropped
      {".5K", 512, "512 bytes"},
      {"5.K", 5 * kKB, "5 KB"},
      {"0.1K", 102, "102 bytes"},
      {"4K", 4 * kKB, "4 KB"},
      {"4KB", 4 * kKB, "4 KB"},
      {"4 kb", 4 * kKB, "4 KB"},
      {"999", 999, "999 bytes"},
      {"999B", 999, "999 bytes"},
      {"999 b", 999, "999 bytes"},
      {" \t7 kb \n", 7 * kKB, "7 KB"},
      {"\u00a07 kb\u3000", 7 * kKB, "7 KB"},  // Unicode spaces trim too
      {"7\u2003kb", 7 * kKB, "7 KB"},
      {"1.5", 1, "1 byte"},
      {"0002G", 2 * kGB, "2 GB"},
      {"128M", 128 * kMB, "128 MB"},
      // The IEC names of the same units.
      {"128MiB", 128 * kMB, "128 MB"},
      {"128 MiB", 128 * kMB, "128 MB"},
      {"2GiB", 2 * kGB, "2 GB"},
      {"2 gib", 2 * kGB, "2 GB"},
      {"1.5GiB", 3 * kGB / 2, "1.5 GB"},
      {"1TiB", kTB, "1 TB"},
      {"512KiB", 512 * kKB, "512 KB"},
      {"2 gb ", 2 * kGB, "2 GB"},
      // Past what 32-bit counts hold, signed (2^31) and unsigned (2^32).
      {"3073M", 3 * kGB + kMB, "3 GB"},
      {"4.5G", 9 * kGB / 2, "4.5 GB"},
      {"4294967297", 4 * kGB + 1, "4 GB"},
      // Just under 2^63 bytes: 8388607.99999 as the nearest double, times 2^40.
      {"8388607.99999T", 9223372036843781120, "8388607.9 TB"},
      {"9223372036854774784", 9223372036854774784, "8388607.9 TB"},  // largest double below 2^63
  };
  for (const ReadCase& c : cases) {
    const auto got = Parse(c.in);
    // Ends the whole test at the first refused input, because the lines below read a value that
    // exists only on success.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.bytes) << c.in;
    // Takes the parsed count, not the expected one, so the row follows the real path from text to
    // text.
    EXPECT_EQ(Write(*got), c.written) << c.in;
  }
}

struct RefusalCase {
  std::string in;
  // Compared whole, including which part of the input is quoted: a bad number is quoted alone, a
  // bad unit together with its number.
  std::string message;
};

TEST(Parse, RefusesWithTheReason) {
  // Kept as a std::string so that the rows can append it to a plain literal with +.
  const std::string kUnknownUnit = " is not a size I know; say it as 500M, 2G or 1T";
  // The inputs with a raw byte are split in two literals because a hex escape would swallow the
  // digit after it. Their expected messages are raw strings, so the backslash is literal: the byte
  // must be shown escaped. Among the zero rows, 0.4 and 0.0000001K are positive but come to less
  // than one byte.
  const RefusalCase cases[] = {
      {"", "no size"},
      {"   ", "no size"},
      {"\t\n\u00a0\u2028", "no size"},
      {"-1G", R"("-1G" does not begin with a number)"},
      {"G", R"("G" does not begin with a number)"},
      {"+5G", R"("+5G" does not begin with a number)"},
      {" kb", R"(" kb" does not begin with a number)"},  // quoted as given, not trimmed
      {"\xff"
       "1G",
       R"("\xff1G" does not begin with a number)"},
      {"\xa0"
       "1G",
       R"("\xa01G" does not begin with a number)"},  // a lone byte is no space
      {".", R"("." is not a number I can read)"},
      {"..5G", R"("..5" is not a number I can read)"},
      {"1.2.3G", R"("1.2.3" is not a number I can read)"},
      {"1.2.3X", R"("1.2.3" is not a number I can read)"},  // the number is refused first
      {" 1.2.3 x", R"("1.2.3" is not a number I can read)"},
      {"0X", R"("0X")" + kUnknownUnit},  // the unit is refused before the zero
      {"1Ki", R"("1Ki")" + kUnknownUnit},
      {"1KiBB", R"("1KiBB")" + kUnknownUnit},
      {"1 Ki B", R"("1 Ki B")" + kUnknownUnit},
      {"1iB", R"("1iB")" + kUnknownUnit},
      {"1PiB", R"("1PiB")" + kUnknownUnit},
      {"2GBB", R"("2GBB")" + kUnknownUnit},
      {"2 G B", R"("2 G B")" + kUnknownUnit},
      {"2P", R"("2P")" + kUnknownUnit},
      {"1e3", R"("1e3")" + kUnknownUnit},
      {"1-G", R"("1-G")" + kUnknownUnit},
      {"2\u212a", "\"2\u212a\"" + kUnknownUnit},  // the Kelvin sign is not a K
      {"0", "a size of nothing is not a size"},
      {"0.4", "a size of nothing is not a size"},
      {"0.0000001K", "a size of nothing is not a size"},
      {"00", "a size of nothing is not a size"},
      {"0 T", "a size of nothing is not a size"},
  };
  for (const RefusalCase& c : cases) {
    const auto got = Parse(c.in);
    // The value is streamed only when the assertion fails, which is when there is one.
    ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.message) << c.in;
  }
}

// The limit in T is 2^23, as 2^23 times 2^40 is 2^63, one more than the type holds.
TEST(Parse, RefusesCountsASigned64BitSizeCannotHold) {
  const std::string digits400(400, '9');
  // The last two rows fail at different steps: 10^308 still fits a double and overflows only when
  // multiplied by 2^40, while 400 nines fail as a number, so the message quotes them without the
  // G.
  const RefusalCase cases[] = {
      {"8388608T", R"("8388608T" is too large a size)"},  // exactly 2^63 bytes
      {"8388608.00001T", R"("8388608.00001T" is too large a size)"},
      // Both round to 2^63 as doubles, so neither fits.
      {"9223372036854775807", R"("9223372036854775807" is too large a size)"},
      {"9223372036854775808", R"("9223372036854775808" is too large a size)"},
      {"9223372036854775808B", R"("9223372036854775808B" is too large a size)"},
      {"100000000000000000000T", R"("100000000000000000000T" is too large a size)"},
      // A product past the largest double is infinite, and still refused.
      {"1" + std::string(308, '0') + "T",
       "\"1" + std::string(308, '0') + "T\" is too large a size"},
      // A number past the largest double cannot be read at all.
      {digits400 + "G", "\"" + digits400 + "\" is not a number I can read"},
  };
  for (const RefusalCase& c : cases) {
    const auto got = Parse(c.in);
    ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
    EXPECT_EQ(got.error().message(), c.message) << c.in;
  }
}

TEST(Parse, ReadsAFractionTooSmallForADoubleAsNothing) {
  // This is 10^-401, far below the smallest double even after the factor 2^40. Unlike a number
  // that is too large, it is refused as zero, not as unreadable.
  const std::string tiny = "0." + std::string(400, '0') + "1T";
  const auto got = Parse(tiny);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "a size of nothing is not a size");
}

TEST(Write, UsesTheLargestUnitThatFitsWithATruncatedTenth) {
  // Truncation keeps a count from showing as more than it is: one byte short of 1 MB is "1023.9
  // KB", not "1024 KB". A zero tenth is left out, so 1100 gives "1 KB". In the 4.3 GB row the
  // integer division rounds down, and the added byte lifts the count past three tenths; without it
  // the text would be "4.2 GB". Negative counts stay in bytes, and -1 takes the plural.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1100, "1 KB"},
      {1536, "1.5 KB"},
      {kKB * 2 - 1, "1.9 KB"},
      {kMB - 1, "1023.9 KB"},
      {kMB, "1 MB"},
      {kGB - 1, "1023.9 MB"},
      {kGB, "1 GB"},
      {2 * kGB - 1, "1.9 GB"},
      {2 * kGB, "2 GB"},
      {3 * kGB + kMB, "3 GB"},
      {4 * kGB - 1, "3.9 GB"},
      {4 * kGB + 3 * kGB / 10 + 1, "4.3 GB"},
      {kTB - 1, "1023.9 GB"},
      {kTB, "1 TB"},
      {std::int64_t{1} << 50, "1024 TB"},
      {kLargest, "8388607.9 TB"},
      {-5, "-5 bytes"},
      {-1, "-1 bytes"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 bytes"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(Write(bytes), want) << bytes;
}

// Every word reads back as the very count it was written from.
TEST(Word, IsTheLargestWholeUnitOrTheBytesAndParsesBackExactly) {
  // A unit is used only when it divides the count whole, so 1.5 GB becomes "1536M" and one byte
  // over 1 MB falls back to bytes. T is the top unit, hence "1024T".
  const std::pair<std::int64_t, std::string> cases[] = {
      {1, "1"},
      {1023, "1023"},
      {kKB, "1K"},
      {3 * kKB, "3K"},
      {kMB + 1, "1048577"},
      {128 * kMB, "128M"},
      {kGB + kMB, "1025M"},
      {2 * kGB, "2G"},
      {3 * kGB / 2, "1536M"},
      {kTB, "1T"},
      {std::int64_t{1} << 50, "1024T"},
      {(std::int64_t{1} << 53) - 1, "9007199254740991"},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(Word(bytes), want) << bytes;
    // A refusal turns into 0, a count no row has, so it fails this check and the loop goes on.
    EXPECT_EQ(Parse(Word(bytes)).value_or(0), bytes) << bytes;
  }
}

}  // namespace
}  // namespace mavo::size
