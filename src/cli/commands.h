// The make, open, close and passphrase commands, and what open and enter share: opening a
// chest after asking for its passphrase. Each command takes the arguments
// after its command word and returns the exit status it ends with, or its
// error; none of them ends the process.
#pragma once

#include <optional>
#include <string>

#include "chest/opened.h"
#include "cli/args.h"
#include "sys/interrupts.h"
#include "text/error.h"

namespace mavo::cli {

// Where a command holds the interrupt signals from the moment it begins to
// change things: the caller's, so that the hold lasts until the caller has
// said why a command failed, and a Ctrl-C typed again cannot cut that short.
using Hold = std::optional<sys::Interrupts>;

[[nodiscard]] text::Result<int> make_(const Args& args, Hold& held);
[[nodiscard]] text::Result<int> open(const Args& args, Hold& held);
[[nodiscard]] text::Result<int> closeChest(const Args& args, Hold& held);
[[nodiscard]] text::Result<int> ChangePassphrase(const Args& args, Hold& held);

// Checks the kernel and that the keeper will serve this process, asks for
// the passphrase and opens the chest at the absolute path. On failure nothing this call opened
// stays open. The interrupt signals are held (in `held`, which the caller keeps to the end of its
// command) from the moment the opening begins to change anything.
[[nodiscard]] text::Result<chest::Opened> openIt(const std::string& path,
                                                 std::optional<sys::Interrupts>& held);

}  // namespace mavo::cli
