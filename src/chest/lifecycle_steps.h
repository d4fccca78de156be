// The steps that Make, Open and Close are built from, visible to tests:
// opening through a keeper with undo, and closing whatever state the chest is
// in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chest/lifecycle.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "sys/root.h"
#include "text/error.h"

namespace mavo::chest {

// Attaches, unlocks, formats (with format set) and mounts, undoing the earlier
// steps when one fails; the error is the failing step's own.
[[nodiscard]] OpenResult open(const std::string& path, std::string_view passphrase,
                              std::int32_t owner, keepers::keeper& keeper, bool format);

// Unmounts (when there is a clear device or a mount point), locks and
// detaches, trying every step; the first error counts. A detach that fails
// after the kernel has already let the loop device go does not count.
[[nodiscard]] text::Result<void> closeUp(const Opened& opened, keepers::keeper& keeper,
                                         const sys::Root& root = sys::Root());

}  // namespace mavo::chest
