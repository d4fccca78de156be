#include "keepers/runner.h"

namespace mavo::keepers {

std::string_view firstLine(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf == std::string_view::npos ? text : text.substr(0, lf);
}

}  // namespace mavo::keepers
