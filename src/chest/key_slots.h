// The key slots of a LUKS volume as `cryptsetup luksDump` lists them, and
// what each one costs to unlock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mavo::chest {

struct KeySlot {
  int number = 0;
  std::string derivation;       // "argon2id", "argon2i", "pbkdf2"
  std::int64_t memory_kib = 0;  // what the derivation holds in memory; 0 for pbkdf2
};

// The key slots of a LUKS2 dump, in its order. A dump of anything else (a
// LUKS1 header lists "Key Slot 0: ENABLED", whose pbkdf2 needs no memory
// worth counting) gives none.
[[nodiscard]] std::vector<KeySlot> KeySlotsIn(std::string_view dump);

}  // namespace mavo::chest
