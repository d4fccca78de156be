// A chest's recovery key: a key slot beside the passphrase's that a long
// random key opens (its form: text/recovery_key.h), written down and kept
// apart from the chest for the day the passphrase is forgotten. The chest
// says itself which key slot that is: a LUKS2 token of the tool's own type
// names it, so the tool keeps no record of its own. Like the passphrase's
// change, this works on the closed chest file with cryptsetup, every step
// out of the terminal's reach, each secret on a standard input or a pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chest/passphrase_change.h"
#include "keepers/runner.h"
#include "text/error.h"

namespace mavo::chest {

// The type of the token that marks the recovery key's slot.
inline constexpr std::string_view kRecoveryToken = "mavo-chest-recovery";

// The key slots the chest's recovery key is in, as its tokens say.
[[nodiscard]] std::vector<int> RecoverySlots(const ClosedChest& chest);

// What setting a recovery key did: whether it replaced one, and, when the
// one before could not be taken out, why (the new key opens the chest all
// the same, and must still be shown).
struct RecoveryKeySet {
  bool replaced = false;
  std::string old_left;
};

// Gives the chest `key` as its recovery key: in a free key slot, with the
// derivation every key slot gets, unlocked by `current` (its passphrase or
// its recovery key), and marked by a token. Then the recovery key it had
// before stops opening it: that key slot is emptied and its token removed.
// A current secret that opens no key slot changes nothing.
[[nodiscard]] text::Result<RecoveryKeySet> SetRecoveryKey(const ClosedChest& chest,
                                                          std::string_view current,
                                                          std::string_view key,
                                                          keepers::Runner& runner);

// Puts `fresh` in place of a forgotten passphrase, unlocked by the chest's
// recovery key: in a free key slot, then every key slot but the recovery
// key's and the new one is emptied. The recovery key opens the chest as
// before.
[[nodiscard]] text::Result<void> ReplacePassphrase(const ClosedChest& chest, std::string_view key,
                                                   std::string_view fresh, keepers::Runner& runner);

}  // namespace mavo::chest
