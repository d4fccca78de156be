// The enter command's own helpers: which ledger program it starts.
#pragma once

#include <string>

namespace mavo::cli {

// Whether the path can be looked up, following symbolic links, and is not a
// directory. Permissions are not looked at.
[[nodiscard]] bool exists(const std::string& path);

// "mavo" beside the tool's own executable when it exists there, otherwise
// the bare name, to be looked up on PATH.
[[nodiscard]] std::string ledgerProgram();

}  // namespace mavo::cli
