// What the check command says of a chest it has read, in plain words: that
// nothing is damaged and how much was read, or which files are damaged and
// what to do about them.
#pragma once

#include <optional>
#include <string>

#include "keepers/scrub.h"

namespace mavo::cli {

// The lines for standard output, and, when damage was found, the message
// that ends the run as a failure (so that a script can tell).
struct CheckReport {
  std::string out;
  std::optional<std::string> failure;
};

[[nodiscard]] CheckReport ReportOf(const std::string& path, const keepers::Scrubbed& scrubbed);

}  // namespace mavo::cli
