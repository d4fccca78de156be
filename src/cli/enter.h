// The enter command: open a chest, run the ledger program in it, and close it
// again whatever happens.
#pragma once

#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "text/error.h"

namespace mavo::cli {

// Ends with the ledger program's exit status, or 255 when a signal ended it;
// the error when the chest could not be opened or closed, or the program not
// started. A termination, hang-up or quit signal that another process sent
// the tool while the program ran was passed on to it, and once the chest is
// closed the tool ends by that signal (the Ending's signal).
[[nodiscard]] text::Result<Ending> enter(const Args& args, const chest::Context& context);

// Whether the path can be looked up, following symbolic links, and is not a
// directory. Permissions are not looked at.
[[nodiscard]] bool exists(const std::string& path);

// "mavo" beside the tool's own executable when it exists there, otherwise
// the bare name, to be looked up on PATH.
[[nodiscard]] std::string LedgerProgram();

// The ledger program to start (LedgerProgram, found); when there is none,
// sys::FindProgram's error, which adds that none is beside the tool either.
[[nodiscard]] text::Result<std::string> FindLedger();

}  // namespace mavo::cli
