// Changing the passphrase a chest opens with. LUKS keeps the volume key and
// rewrites only the key slot that the old passphrase opens, keeping two
// copies of its header, so the content and every other key slot stay as they
// are. It works on the closed chest file itself: no loop device, no keeper.
#pragma once

#include <string>
#include <string_view>

#include "keepers/runner.h"
#include "sys/fd.h"
#include "sys/owner.h"
#include "sys/root.h"
#include "text/error.h"

namespace mavo::chest {

// A chest file found closed, held open for reading and writing with its
// owner's rights, so that the file changed is the file checked.
struct ClosedChest {
  std::string path;
  sys::Fd file;
  sys::Owner owner;
};

// The chest at path, when it may have its passphrase changed: it is there,
// the user may read and write it, it is a regular file with a LUKS header,
// and the kernel does not show it open. Asks nothing of the user.
[[nodiscard]] text::Result<ClosedChest> ClosedChestAt(const std::string& path,
                                                      const sys::Owner& owner,
                                                      keepers::Runner& runner,
                                                      const sys::Root& root = sys::Root());

// Whether passphrase opens a key slot of the chest, as cryptsetup finds by
// deriving its key (asking it nothing else): "the passphrase does not open
// PATH; nothing was changed" when none. Asked before a new passphrase is
// chosen, so that a mistyped one costs no more typing.
[[nodiscard]] text::Result<void> CheckPassphrase(const ClosedChest& chest,
                                                 std::string_view passphrase,
                                                 keepers::Runner& runner);

// Puts fresh in place of current, in the key slot current opens, with
// cryptsetup: current travels on its standard input, fresh through a pipe it
// reads as /dev/fd/N, neither on a command line. The program runs out of the
// terminal's reach: cut short midway, the change could leave both passphrases
// opening the chest; run to its end, one or the other does. The pipe is the
// chest owner's.
[[nodiscard]] text::Result<void> ChangePassphrase(const ClosedChest& chest,
                                                  std::string_view current, std::string_view fresh,
                                                  keepers::Runner& runner);

}  // namespace mavo::chest
