// Whether the running kernel can present a file as a block device and unlock
// what is on it, checked before anything is asked of the user.
#pragma once

#include <string>

#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::chest {

[[nodiscard]] text::Result<void> Ready(const sys::Prefix& prefix);

// Whether the running kernel has the device-mapper and its crypt target, which
// unlock a chest (for root's cryptsetup and the disk service alike), or
// modules on disk that add them when first asked for. An error only when that
// is sure: what cannot be read counts as there.
[[nodiscard]] text::Result<void> CanUnlock(const sys::Prefix& prefix);

// Whether the block section of /proc/devices names the loop driver (true when
// the list cannot be read).
[[nodiscard]] bool hasLoopDriver(const sys::Prefix& prefix);

struct MissingModules {
  std::string running;   // the running release
  std::string on_disk;   // the releases under /lib/modules, or "nothing"; each
                         // shown as text::ShownName shows it
  bool missing = false;  // the running release has no modules on disk
};
[[nodiscard]] MissingModules modulesMissing(const sys::Prefix& prefix);

}  // namespace mavo::chest
