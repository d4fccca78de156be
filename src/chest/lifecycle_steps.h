// The steps that Make, Open and Close are built from, visible to tests and to
// the fill benchmark: filling a new file with random bytes, opening through a
// keeper with undo, and closing whatever state the chest is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chest/lifecycle.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "sys/root.h"
#include "text/error.h"

namespace mavo::chest {

// The one buffer a fill reads into and writes from, whatever the size.
inline constexpr std::size_t kFillBuffer = 1048576;
inline constexpr const char* kRandomSource = "/dev/urandom";

// How a fill ended: the error, if any, and whether the fill created the file,
// since a failed make removes only a file of its own.
struct Filled {
  bool created = false;
  std::optional<text::Error> error;
};

// Creates path (exclusive, 0600) and writes size bytes from source into it,
// then flushes it to the storage device once.
[[nodiscard]] Filled fill(const std::string& path, std::int64_t size, const FillMeter& meter = {},
                          const std::string& source = kRandomSource);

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
