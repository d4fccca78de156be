// The command handlers: each takes the arguments after its command word and
// returns an error or none; main prints the error and picks the exit status.
#pragma once

#include <string>
#include <vector>

#include "text/error.h"

namespace mavo::cli {

using Args = std::vector<std::string>;

[[nodiscard]] text::Result<void> make_(const Args& args);
[[nodiscard]] text::Result<void> open(const Args& args);
[[nodiscard]] text::Result<void> closeChest(const Args& args);
// May end the process itself with the ledger program's exit status.
[[nodiscard]] text::Result<void> enter(const Args& args);

}  // namespace mavo::cli
