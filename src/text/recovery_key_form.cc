#include "text/recovery_key_form.h"

namespace mavo::text {
namespace {

// Where the symbol with this index goes in the printed form: each group
// before it adds a dash.
std::size_t PrintedAt(std::size_t index) { return index + index / kRecoveryKeyGroupSize; }

void PutDashes(std::span<char, kRecoveryKeyLength> printed) {
  for (std::size_t group = 1; group < kRecoveryKeyGroups; ++group) {
    printed[(group * (kRecoveryKeyGroupSize + 1)) - 1] = '-';
  }
}

}  // namespace

void RecoveryKeyFrom(std::span<const unsigned char, kRecoveryKeySymbolCount> random,
                     std::span<char, kRecoveryKeyLength> printed) {
  for (std::size_t i = 0; i < kRecoveryKeySymbolCount; ++i) {
    printed[PrintedAt(i)] = kRecoveryKeySymbols[random[i] % kRecoveryKeySymbols.size()];
  }
  PutDashes(printed);
}

bool AsRecoveryKey(std::string_view typed, std::span<char, kRecoveryKeyLength> printed) {
  std::size_t count = 0;
  for (const char c : typed) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    // Only ASCII letters change case: a byte of a longer character is no
    // symbol either way.
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (kRecoveryKeySymbols.find(upper) == std::string_view::npos) return false;
    if (count == kRecoveryKeySymbolCount) return false;
    printed[PrintedAt(count++)] = upper;
  }
  if (count != kRecoveryKeySymbolCount) return false;
  PutDashes(printed);
  return true;
}

}  // namespace mavo::text
