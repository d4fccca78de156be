// Before the books run out of room: what open and enter say on standard
// error when the filesystem of the chest they opened is nearly full, with the
// grow command that gives it more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sys/prefix.h"

namespace mavo::cli {

// Less than this much room left is little, however large the chest.
inline constexpr std::int64_t kLittleRoom = std::int64_t{16} << 20;

// Whether a filesystem of size bytes with free bytes left is nearly full:
// less than a tenth of its size left, or less than kLittleRoom.
[[nodiscard]] bool AlmostFull(std::int64_t free, std::int64_t size);

// The warning for the chest at path, a file of length bytes, whose
// filesystem has free bytes left, naming a grow to twice the file's length
// (in whole MB).
[[nodiscard]] std::string AlmostFullWarning(const std::string& path, std::int64_t length,
                                            std::int64_t free);

// The warning for the chest at path, whose filesystem the kernel shows
// mounted at mount (read under root), when it is nearly full; none when it is
// not, or when the kernel will not say how large its file or its filesystem
// is.
[[nodiscard]] std::optional<std::string> RoomWarning(const std::string& path,
                                                     const std::string& mount,
                                                     const sys::Prefix& prefix);

}  // namespace mavo::cli
