#include "keepers/runner.h"

namespace mavo::keepers {

text::Result<void> Outcome(const Ran& ran) {
  if (ran.error) return text::Fail(*ran.error);
  return {};
}

std::string_view firstLine(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf == std::string_view::npos ? text : text.substr(0, lf);
}

}  // namespace mavo::keepers
