// How a chest's passphrase becomes the key that unlocks it. A chest is made
// to travel: made on a desktop, it is opened on the small board that keeps
// the books. cryptsetup's own choice is measured on the machine that formats
// (two seconds of its core, up to 1 GiB of memory), and a board with 512 MB
// cannot unlock what a desktop chose. So every key slot the tool writes costs
// the same on every machine: argon2id over 256 MiB, four passes, four lanes.
// 256 MiB leaves a 512 MB board room for its system; the four passes buy
// back, for someone guessing passphrases, some of what the smaller memory
// gives away. cryptsetup uses no more lanes than the formatting machine has
// processors; that spreads the same work differently and changes neither
// the memory nor the work itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mavo::chest {

inline constexpr std::int64_t kKeySlotMemoryKiB = std::int64_t{256} * 1024;
inline constexpr int kKeySlotPasses = 4;
inline constexpr int kKeySlotLanes = 4;

// cryptsetup's options that set a new key slot's derivation to the above,
// for luksFormat and luksChangeKey alike.
[[nodiscard]] std::vector<std::string> KeyDerivationOptions();

}  // namespace mavo::chest
