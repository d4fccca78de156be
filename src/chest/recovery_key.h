// A chest's recovery key: a key slot beside the passphrase's that a long
// random key opens (its form: text/recovery_key.h), written down and kept
// apart from the chest for the day the passphrase is forgotten. The chest
// says itself which key slot that is: a LUKS2 token of the tool's own type
// marks it (chest/recovery_marks.h), so the tool keeps no record of its own.
// Like the passphrase's change, this works on the closed chest file with
// cryptsetup, every step out of the terminal's reach, each secret on a
// standard input or a pipe.
//
// At every moment a secret the owner holds opens the chest: the one given,
// or the new one once it is theirs. So a new key slot is added first, and the
// one it replaces is emptied only once the new secret has reached its owner;
// whatever stops the change before that takes the new key slot out again.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "chest/passphrase_change.h"
#include "chest/recovery_marks.h"
#include "keepers/runner.h"
#include "text/error.h"

namespace mavo::chest {

// Shows the new recovery key to its owner; its failure means they do not
// have it, and the key before it must stay.
using ShowKey = std::function<text::Result<void>()>;

// What setting a recovery key did: the key slots of the recovery keys before
// it, which it emptied (none when the chest had none, or only marks it left
// alone).
struct RecoveryKeySet {
  std::vector<int> retired;
};

// Gives the chest `key` as its recovery key, unlocked by `current` (its
// passphrase or its recovery key): in a free key slot, with the derivation
// every key slot gets, marked by a token; then `show` shows it; then the
// recovery keys before it stop opening the chest, their key slots emptied
// and their marks removed. The add's own unlock checks `current` ("the
// passphrase does not open PATH; nothing was changed" when it opens no key
// slot) and names the key slot it opened, which the marks are judged
// against: its key is derived once. A mark that cannot be trusted
// (recovery_marks.h) is left alone, and `say` says so in one line; `say`
// also names the key slots before they are emptied. A failure or an
// interrupt before `show` has succeeded takes the new key out again: nothing
// is changed. Once it has, the change is finished whatever comes, and a
// failure then says exactly which secrets open the chest.
[[nodiscard]] text::Result<RecoveryKeySet> SetRecoveryKey(const ClosedChest& chest,
                                                          std::string_view current,
                                                          std::string_view key, const ShowKey& show,
                                                          const Say& say, const Context& context);

// Puts `fresh` in place of a forgotten passphrase, unlocked by the chest's
// recovery key `key`, which opened the marked key slot `opened`: in a free
// key slot, then the forgotten passphrase's is emptied, when it is the one
// key slot that no mark names besides the new one; when there are more,
// none of them is emptied, as nothing tells which held the forgotten one
// (another user's passphrase, say). `say` names what it empties or keeps,
// and why, before it does. The recovery key opens the chest as before.
[[nodiscard]] text::Result<PassphraseChanged> ReplacePassphrase(
    const ClosedChest& chest, std::string_view key, int opened,
    const std::vector<JudgedMark>& marks, std::string_view fresh, const Say& say,
    const Context& context);

}  // namespace mavo::chest
