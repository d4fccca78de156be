// What make refuses before it asks for any passphrase: a path that is taken,
// a chest too small, a directory that is missing or closed to the tool, and a
// chest larger than the room left on the file system that would hold it.
#pragma once

#include <cstdint>
#include <string>

#include "text/error.h"

namespace mavo::cli {

// path: the chest's absolute, cleaned path; size: its size in bytes. The
// room counted is what the tool's user may fill: root's own includes the
// blocks a file system keeps back for root; root running for another user
// counts as that user.
[[nodiscard]] text::Result<void> RoomFor(const std::string& path, std::int64_t size);

}  // namespace mavo::cli
