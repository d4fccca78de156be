// Whom a command works for: settled once, before the command does anything,
// and handed to every step that acts in someone's name, so that no two steps
// can disagree about it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "sys/users.h"

namespace mavo::sys {

struct Owner {
  // To whom a new chest's filesystem is given and in whose name it is
  // mounted.
  uid_t uid = 0;
  // That uid's name in the user database; empty when it holds none.
  std::string name;
  // Whether the tool runs as root (effective uid 0), which does the
  // privileged steps itself.
  bool superuser = false;
  // Root at work for another user (under sudo): that user, whose rights the
  // tool takes for the user's files and whose the programs are that read or
  // write them. Nothing when the tool acts for itself.
  std::optional<User> acted_for;

  [[nodiscard]] bool ActsForAUser() const { return acted_for.has_value(); }
};

}  // namespace mavo::sys
