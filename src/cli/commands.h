// What the open and enter commands share: opening a chest after asking for
// its passphrase.
#pragma once

#include <string>

#include "chest/opened.h"
#include "text/error.h"

namespace mavo::cli {

// Checks the kernel, asks for the passphrase and opens the chest at the
// absolute path. On failure nothing this call opened stays open.
[[nodiscard]] text::Result<chest::Opened> openIt(const std::string& path);

}  // namespace mavo::cli
