#include "cli/owner.h"

#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "sys/user_rights.h"
#include "sys/users.h"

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

void ActForOwner() {
  const std::int32_t uid = owner();
  if (::geteuid() != 0 || uid == 0) {
    sys::ActFor(std::nullopt);
    return;
  }
  if (text::Result<sys::User> user = sys::LookUpUser(static_cast<uid_t>(uid))) {
    sys::ActFor(*std::move(user));
    return;
  }
  // A uid that the password database does not know has no groups: its
  // files are reached with the uid alone and the group that owns nothing.
  constexpr gid_t kNoGroup = 65534;
  sys::ActFor(sys::User{.uid = static_cast<uid_t>(uid),
                        .gid = kNoGroup,
                        .groups = {kNoGroup},
                        .name = std::to_string(uid),
                        .home = "/"});
}

}  // namespace mavo::cli
