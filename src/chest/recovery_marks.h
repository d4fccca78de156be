// The marks that say which key slots hold a chest's recovery key: LUKS2
// tokens of the tool's own type. Anyone who may write the chest file may add
// one (no secret is asked for that), so a mark is trusted only where that
// cannot cost the owner the chest: a key slot it names is emptied only when
// it is there and is not the one the secret just given opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chest/key_slots.h"

namespace mavo::chest {

// The type of the token that marks the recovery key's slot.
inline constexpr std::string_view kRecoveryToken = "mavo-chest-recovery";

// What a mark is worth, judged against the key slots the header lists and
// the one the secret given opened.
enum class MarkWorth {
  kSound,          // names key slots that are there, none of them the opened one
  kOnOpened,       // names the key slot the secret given opened
  kNoSlot,         // names no key slot at all
  kMissingSlot,    // names a key slot the header does not list
  kOpenedUnknown,  // cryptsetup did not say which key slot the secret opened
};

struct JudgedMark {
  Token token;
  MarkWorth worth = MarkWorth::kSound;
  int at = -1;  // the key slot that decided it: the missing one, or the opened one
};

// The chest's recovery marks, in the header's order, each judged. The worst
// that fits a mark is its worth: one that names a missing slot and the
// opened one is judged by the missing slot.
[[nodiscard]] std::vector<JudgedMark> JudgeMarks(const std::vector<KeySlot>& slots,
                                                 const std::vector<Token>& tokens,
                                                 std::optional<int> opened);

// The key slots that the sound marks name, each once, in the order named.
[[nodiscard]] std::vector<int> SoundSlots(const std::vector<JudgedMark>& marks);

// Whether a mark, of any worth, names key slot `slot`.
[[nodiscard]] bool Marked(const std::vector<JudgedMark>& marks, int slot);

// The one line that says why a mark is left alone ("token 1 marks key slot 0
// as the recovery key's, but the secret given opens key slot 0: the mark is
// left alone"); `on_opened` is the reason given for kOnOpened, followed by
// the slot. Empty for a sound mark.
[[nodiscard]] std::string LeftAlone(const JudgedMark& mark, std::string_view on_opened);

// "key slot 1", "key slots 1 and 2", "key slots 0, 1 and 3".
[[nodiscard]] std::string SlotsNamed(const std::vector<int>& slots);

}  // namespace mavo::chest
