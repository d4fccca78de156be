#include "text/recovery_key_form.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace mavo::text {
namespace {

constexpr char kKey[] = "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567";

std::string Printed(std::string_view typed) {
  std::array<char, kRecoveryKeyLength> printed{};
  if (!AsRecoveryKey(typed, printed)) return "(not a key)";
  return {printed.begin(), printed.end()};
}

TEST(RecoveryKey, TakesWhatWasTypedInThePrintedFormWhateverTheBlanksDashesAndCase) {
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {kKey, kKey},
      {"abcde-fghjk-lmnpq-rstuv-wxyz2-34567", kKey},
      {"ABCDE FGHJK LMNPQ RSTUV WXYZ2 34567", kKey},
      {"abcdefghjklmnpqrstuvwxyz234567", kKey},
      {"  aBcDe--fGhJk\tlmnpq - rstuv wxyz2 3456 7 ", kKey},
      {"A-B-C-D-E-F-G-H-J-K-L-M-N-P-Q-R-S-T-U-V-W-X-Y-Z-2-3-4-5-6-7", kKey},
      // Not a key: left as typed, for a passphrase that opens the chest.
      {"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-3456", "(not a key)"},        // a symbol short
      {"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-345678", "(not a key)"},      // a symbol more
      {"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-3456O", "(not a key)"},       // O is no symbol
      {"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34560", "(not a key)"},       // nor 0
      {"IBCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567", "(not a key)"},       // nor I
      {"1BCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567", "(not a key)"},       // nor 1
      {"ABCDE_FGHJK_LMNPQ_RSTUV_WXYZ2_34567", "(not a key)"},       // only blanks and dashes go
      {"ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567\n", "(not a key)"},     // a line end is no blank
      {"\u00c4BCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567", "(not a key)"},  // nor a letter beyond ASCII
      {"", "(not a key)"},
      {"correct horse battery staple", "(not a key)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printed(c.typed), c.want) << c.typed;
}

// Every byte value gives a symbol, each symbol equally often, and the form
// is the printed one.
TEST(RecoveryKey, MakesTheKeyFromRandomBytesWithEverySymbolEquallyLikely) {
  std::array<char, kRecoveryKeyLength> printed{};
  std::array<int, 256> seen{};
  for (int first = 0; first < 256; first += static_cast<int>(kRecoveryKeySymbolCount)) {
    std::array<unsigned char, kRecoveryKeySymbolCount> random{};
    for (std::size_t i = 0; i < random.size(); ++i) {
      random[i] = static_cast<unsigned char>((first + static_cast<int>(i)) % 256);
    }
    RecoveryKeyFrom(random, printed);
    const std::string key(printed.begin(), printed.end());
    EXPECT_EQ(Printed(key), key);
    for (std::size_t i = 0; i < random.size(); ++i) {
      if (first + static_cast<int>(i) < 256) ++seen[static_cast<unsigned char>(key[i + i / 5])];
    }
  }
  std::set<int> counts;
  for (const char symbol : kRecoveryKeySymbols)
    counts.insert(seen[static_cast<unsigned char>(symbol)]);
  EXPECT_EQ(counts, std::set<int>{8});  // 256 bytes over 32 symbols
  std::array<unsigned char, kRecoveryKeySymbolCount> zeros{};
  RecoveryKeyFrom(zeros, printed);
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "22222-22222-22222-22222-22222-22222");
}

}  // namespace
}  // namespace mavo::text
