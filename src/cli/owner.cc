#include "cli/owner.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>

namespace mavo::cli {

std::optional<std::int32_t> DecimalUid(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t owner() {
  if (::geteuid() == 0) {
    if (const char* sudo = std::getenv("SUDO_UID"); sudo != nullptr) {
      if (const std::optional<std::int32_t> uid = DecimalUid(sudo)) return *uid;
    }
  }
  return static_cast<std::int32_t>(::getuid());
}

}  // namespace mavo::cli
