// The status command: every open chest as the kernel shows it, on standard
// output.
#pragma once

#include <string>

#include "chest/opened.h"
#include "text/error.h"

namespace mavo::cli {

// Lists the open chests, or says that nothing is open. Never fails.
[[nodiscard]] text::Result<void> status();

// One chest's two lines: its file, then its loop device, clear device and
// mount point ("not mounted" when it has none).
[[nodiscard]] std::string StatusRecord(const chest::Opened& opened);

}  // namespace mavo::cli
