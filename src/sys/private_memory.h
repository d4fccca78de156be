// Keeping the tool's memory, where the passphrase passes through, to itself.
#pragma once

#include "text/error.h"

namespace mavo::sys {

// Makes the process non-dumpable (no core file, and no process of the same
// user may read its memory or attach to it) and sets its core size limit to
// 0. Programs it starts afterwards are dumpable again by the kernel's rules
// but keep the limit of 0.
[[nodiscard]] text::Result<void> KeepMemoryPrivate();

}  // namespace mavo::sys
