// The usage text: what the commands are and what a chest is, on standard
// output when asked for, on standard error after a command line that names
// no command the tool knows.
#pragma once

#include <string_view>

namespace mavo::cli {

// The whole text, every line ended by a line feed.
[[nodiscard]] std::string_view UsageText();

// Writes the usage text as it is to the descriptor fd.
void usage(int fd);

}  // namespace mavo::cli
