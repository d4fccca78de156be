#include "text/number.h"

#include <charconv>

namespace mavo::text {

std::optional<std::int64_t> Count(std::string_view text) {
  // from_chars takes a minus sign; a count has none, not even on a zero.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace mavo::text
