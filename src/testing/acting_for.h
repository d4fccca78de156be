// Root at work for another user, for one test: the user has no entry in the
// password database and needs none.
#pragma once

#include <sys/types.h>

#include <optional>

#include "sys/user_rights.h"

namespace mavo::testing {

inline constexpr uid_t kActedFor = 54321;

inline sys::User ActedForUser() {
  return sys::User{
      .uid = kActedFor, .gid = kActedFor, .groups = {kActedFor}, .name = "u", .home = "/"};
}

// While it lives, the tool acts for the user (nothing: for itself).
class ScopedActingFor {
 public:
  explicit ScopedActingFor(std::optional<sys::User> user = ActedForUser()) {
    sys::ActFor(std::move(user));
  }
  ScopedActingFor(const ScopedActingFor&) = delete;
  ScopedActingFor& operator=(const ScopedActingFor&) = delete;
  ~ScopedActingFor() { sys::ActFor(std::nullopt); }
};

}  // namespace mavo::testing
