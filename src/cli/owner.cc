#include "cli/owner.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace mavo::cli {
namespace {

std::optional<std::int32_t> DecimalUid(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::int64_t{std::numeric_limits<std::int32_t>::max()};
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

std::int32_t owner() {
  if (const char* sudo = std::getenv("SUDO_UID"); sudo != nullptr) {
    if (const std::optional<std::int32_t> uid = DecimalUid(sudo)) return *uid;
  }
  return static_cast<std::int32_t>(::getuid());
}

}  // namespace mavo::cli
