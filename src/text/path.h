// Paths as plain text: cleaned lexically, never by asking the file system.
#pragma once

#include <string>
#include <string_view>

namespace mavo::text {

// Repeated "/" become one, "." elements go, an element followed by ".." goes
// with it, ".." at the root is dropped, no trailing "/" but for "/" itself.
// A relative path stays relative; an empty one becomes ".".
[[nodiscard]] std::string CleanPath(std::string_view path);

// The last element of a path, trailing "/" ignored: "/dev/loop0" gives
// "loop0", "/" gives "/", and an empty path gives ".".
[[nodiscard]] std::string LastElement(std::string_view path);

// dir and one more element, with one "/" between them: "/sys/block" and
// "loop0" give "/sys/block/loop0", as do "/sys/block/" and "loop0".
[[nodiscard]] std::string Join(std::string_view dir, std::string_view name);

// The directory holding path, taken from its text: "/a/b" gives "/a", "/a"
// gives "/", and a bare name gives ".". The path is taken as cleaned.
[[nodiscard]] std::string Parent(std::string_view path);

}  // namespace mavo::text
