// The names in a directory, sorted by bytes the way strcmp sorts them and
// never by the locale, so that listings come out the same everywhere.
#pragma once

#include <string>
#include <vector>

namespace mavo::chest {

// The entry names of dir ("." and ".." left out), following a symbolic link
// to a directory; empty when dir is missing, not a directory or unreadable.
[[nodiscard]] std::vector<std::string> SortedNames(const std::string& dir);

}  // namespace mavo::chest
