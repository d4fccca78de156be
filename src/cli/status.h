// The status command: every open chest as the kernel shows it, on standard
// output.
#pragma once

#include <string>

#include "chest/opened.h"
#include "sys/root.h"
#include "text/error.h"

namespace mavo::cli {

// Lists the open chests, or says that nothing is open. Never fails.
[[nodiscard]] text::Result<void> status();

// What status prints for the kernel's files under root: each open chest's
// record, or the one line saying that nothing is open.
[[nodiscard]] std::string StatusReport(const sys::Root& root = sys::Root());

// One chest's two lines: its file, then its loop device, clear device and
// mount point ("not mounted" when it has none). Each name is shown as
// text::ShownName shows it, so a record is always exactly two lines and only
// a plainly printable path line starts with "/".
[[nodiscard]] std::string StatusRecord(const chest::Opened& opened);

}  // namespace mavo::cli
