// The key slots, tokens and data segment of a LUKS volume as `cryptsetup
// luksDump` lists them, and what each key slot costs to unlock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavo::chest {

// The most memory cryptsetup lets an argon2 key slot ask for (4 GiB): a
// header that names more was not written by it, and no unlock will give it.
inline constexpr std::int64_t kMostKeySlotMemoryKiB = std::int64_t{4} * 1024 * 1024;

struct KeySlot {
  int number = 0;
  std::string derivation;  // "argon2id", "argon2i", "pbkdf2"
  // What the derivation holds in memory: 0 for pbkdf2; none when the header
  // does not say in a figure cryptsetup would write (past
  // kMostKeySlotMemoryKiB, or no figure at all), so that no one can tell.
  std::optional<std::int64_t> memory_kib;
};

// The key slots of a LUKS2 dump, in its order. A dump of anything else (a
// LUKS1 header lists "Key Slot 0: ENABLED", whose pbkdf2 needs no memory
// worth counting) gives none.
[[nodiscard]] std::vector<KeySlot> KeySlotsIn(std::string_view dump);

// A LUKS2 token: metadata of a type its writer names, tied to key slots.
struct Token {
  int id = 0;
  std::string type;
  std::vector<int> key_slots;
  bool operator==(const Token&) const = default;
};

// The tokens of a LUKS2 dump, in its order.
[[nodiscard]] std::vector<Token> TokensIn(std::string_view dump);

// The key slots that a token of `type` names, in the order the tokens name
// them.
[[nodiscard]] std::vector<int> SlotsOfTokens(const std::vector<Token>& tokens,
                                             std::string_view type);

// Where a LUKS2 volume's data lies in its device: from offset bytes on, to
// the device's end (length none: the volume takes whatever size the device
// has when it is unlocked) or for length bytes.
struct DataSegment {
  std::int64_t offset = 0;
  std::optional<std::int64_t> length;
};

// The first data segment of a LUKS2 dump; none when it lists none it can
// read.
[[nodiscard]] std::optional<DataSegment> DataSegmentIn(std::string_view dump);

}  // namespace mavo::chest
