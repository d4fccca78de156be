// The command handlers: each takes the arguments after its command word and
// returns the exit status it ends with, or its error. None of them ends the
// process: the dispatch prints the error, and main alone ends the process.
#pragma once

#include <string>
#include <vector>

#include "text/error.h"

namespace mavo::cli {

using Args = std::vector<std::string>;

[[nodiscard]] text::Result<int> make_(const Args& args);
[[nodiscard]] text::Result<int> open(const Args& args);
[[nodiscard]] text::Result<int> closeChest(const Args& args);
// Ends with the ledger program's exit status, or 255 when a signal ended it.
[[nodiscard]] text::Result<int> enter(const Args& args);

}  // namespace mavo::cli
