// The usage text: what the commands are and what a chest is, on standard
// error whenever the command line names no command the tool knows.
#pragma once

#include <string_view>

namespace mavo::cli {

// The whole text, every line ended by a line feed.
[[nodiscard]] std::string_view UsageText();

// Writes the usage text to standard error as it is.
void usage();

}  // namespace mavo::cli
