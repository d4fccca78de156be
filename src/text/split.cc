/*
 * Cuts the text into views without copying, so the parts are valid only while the caller's
 * characters are.
 */
#include "text/split.h"

namespace mavo::text {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    // With no separator left, at is npos and substr takes the whole rest.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace mavo::text
