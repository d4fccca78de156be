// Root at work for another user, for tests: the user has no entry in the
// password database and needs none.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "sys/owner.h"
#include "sys/users.h"

namespace mavo::testing {

inline constexpr uid_t kActedFor = 54321;

inline sys::User ActedForUser() {
  return sys::User{
      .uid = kActedFor, .gid = kActedFor, .groups = {kActedFor}, .name = "u", .home = "/"};
}

// Root at work for that user.
inline sys::Owner ActingForAUser() {
  return sys::Owner{.uid = kActedFor, .name = "u", .superuser = true, .acted_for = ActedForUser()};
}

// The tool acting for itself as uid, whose name is name ("" when the user
// database has none), and as root when superuser.
inline sys::Owner ItselfAs(uid_t uid, std::string name = "", bool superuser = false) {
  return sys::Owner{
      .uid = uid, .name = std::move(name), .superuser = superuser, .acted_for = std::nullopt};
}

}  // namespace mavo::testing
