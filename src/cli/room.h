// Where and how large a chest may be made, asked by make before anything
// else: a path that is taken, a chest too small, a directory that is missing
// or closed to the owner, and a chest larger than the room the owner has
// left on the file system that would hold it.
#pragma once

#include <cstdint>
#include <string>

#include "sys/owner.h"
#include "text/error.h"

namespace mavo::cli {

// path: the chest's absolute, cleaned path; size: its size in bytes. The
// room counted is what the owner may fill: root acting for itself includes
// the blocks a file system keeps back for root; root running for another
// user counts as that user.
[[nodiscard]] text::Result<void> RoomFor(const std::string& path, std::int64_t size,
                                         const sys::Owner& owner);

}  // namespace mavo::cli
