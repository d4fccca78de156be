// A recovery key's printed form: a long random key that opens a chest in
// place of its passphrase, kept on paper, so written to be copied by hand:
// six groups of five symbols joined by dashes, the symbols drawn from 32 with
// no two that look alike (no 0 beside O, no 1 beside I).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace mavo::text {

inline constexpr std::string_view kRecoveryKeySymbols = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t kRecoveryKeyGroups = 6;
inline constexpr std::size_t kRecoveryKeyGroupSize = 5;
// Symbols in a key, each worth five bits: 150 bits in all.
inline constexpr std::size_t kRecoveryKeySymbolCount = kRecoveryKeyGroups * kRecoveryKeyGroupSize;
// The printed form's length, dashes included.
inline constexpr std::size_t kRecoveryKeyLength = kRecoveryKeySymbolCount + kRecoveryKeyGroups - 1;

// Writes into `printed` the key that kRecoveryKeySymbolCount random bytes
// make, one symbol from each byte's low five bits: 256 is a multiple of 32,
// so every symbol is as likely as any other.
void RecoveryKeyFrom(std::span<const unsigned char, kRecoveryKeySymbolCount> random,
                     std::span<char, kRecoveryKeyLength> printed);

// Whether what was typed has the shape of a recovery key: its symbols, in
// either case, with blanks and dashes anywhere between them. If so, writes
// its printed form into `printed`, which is what the key slot holds.
[[nodiscard]] bool AsRecoveryKey(std::string_view typed,
                                 std::span<char, kRecoveryKeyLength> printed);

}  // namespace mavo::text
