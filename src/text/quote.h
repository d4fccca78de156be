// "%q" in messages: a text between double quotes, with everything that would
// not print plainly written as an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace mavo::text {

[[nodiscard]] std::string Quote(std::string_view text);

// A name read from the kernel (a loop device's backing file, a mount point)
// as a listing or a message shows it: as it is when every character of it
// prints plainly, quoted otherwise. Whoever named the file or the mount point
// chose those bytes; quoted, none of them can move the terminal's cursor,
// colour it or start a line that looks like one of the tool's own.
[[nodiscard]] std::string ShownName(std::string_view name);

}  // namespace mavo::text
