// Changing the passphrase a chest opens with. LUKS keeps the volume key and
// rewrites only the key slot that the old passphrase opens, keeping two
// copies of its header, so the content and every other key slot stay as they
// are. It works on the closed chest file itself: no loop device, no keeper.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chest/context.h"
#include "chest/key_slots.h"
#include "keepers/runner.h"
#include "sys/fd.h"
#include "sys/owner.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::chest {

// A chest file found closed, held open for reading and writing with its
// owner's rights, so that the file changed is the file checked.
// Its key slots and tokens as the header listed them when it was found.
struct ClosedChest {
  std::string path;
  sys::Fd file;
  sys::Owner owner;
  std::vector<KeySlot> slots;
  std::vector<Token> tokens;
  // What to say before the passphrase is asked for: that the unlock will be
  // slow, as it must use swap (see FitsIn); none when there is nothing.
  std::optional<std::string> memory_note;
};

// One line of what a change does or leaves alone, for the owner to read.
using Say = std::function<void(std::string_view line)>;

// What opens the chest once its passphrase is changed, besides the new
// passphrase: how many recovery keys (key slots that a mark the tool trusts
// names), and the key slots the change kept that hold what the tool cannot
// name (another user's passphrase, or a forgotten one it could not tell).
// `known` is false when cryptsetup did not say which key slot the old
// passphrase was in: then nothing can be said of the others.
struct PassphraseChanged {
  int recovery_keys = 0;
  std::vector<int> kept;
  bool known = true;
};

// The chest at path, when its header may be changed: it is there, the user
// may read and write it, it is a regular file with a LUKS header, and the
// kernel does not show it open (then "close it first, then " and `change`,
// what the command does: "change its passphrase"). Asks nothing of the user.
[[nodiscard]] text::Result<ClosedChest> ClosedChestAt(const std::string& path,
                                                      std::string_view change,
                                                      const Context& context);

// The refusal of a passphrase that opens none of the chest's key slots.
[[nodiscard]] text::Error WrongPassphrase(const ClosedChest& chest);

// The key slot that "Key slot 3 unlocked." names in the output of
// cryptsetup --verbose; none when no line does.
[[nodiscard]] std::optional<int> SlotUnlockedIn(std::string_view output);

// Whether passphrase opens a key slot of the chest, as cryptsetup finds by
// deriving its key (asking it nothing else): "the passphrase does not open
// PATH; nothing was changed" when none. Asked before a new passphrase is
// chosen, so that a mistyped one costs no more typing. The key slot it
// opens, as cryptsetup names it; none when cryptsetup does not say.
[[nodiscard]] text::Result<std::optional<int>> CheckPassphrase(const ClosedChest& chest,
                                                               std::string_view passphrase,
                                                               const Context& context);

// Puts fresh in place of current, in the key slot current opens (`opened`,
// as CheckPassphrase found it), with cryptsetup: current travels on its
// standard input, fresh through a pipe it reads as /dev/fd/N, neither on a
// command line. The program runs out of the terminal's reach: cut short
// midway, the change could leave both passphrases opening the chest; run to
// its end, one or the other does. The pipe is the chest owner's.
// When current is the chest's recovery key (it has a recovery key's printed
// form, and the key slot it opened is marked as the recovery key's), the
// recovery key stays: fresh takes the place of the passphrase it was given
// for (ReplacePassphrase). A mark that cannot be trusted is left alone, and
// `say` says so in one line.
[[nodiscard]] text::Result<PassphraseChanged> ChangePassphrase(
    const ClosedChest& chest, std::string_view current, std::optional<int> opened,
    std::string_view fresh, const Say& say, const Context& context);

}  // namespace mavo::chest
