// Users as the password database knows them, for running a program as one
// of them instead of as root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "text/error.h"

namespace mavo::sys {

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  // The supplementary groups, the user's own group among them.
  std::vector<gid_t> groups;
  std::string name;
  std::string home;
};

// The user with this uid: name, group, home and supplementary groups, as a
// login would have them. Fails as "there is no user with uid N" when the
// password database holds none.
[[nodiscard]] text::Result<User> LookUpUser(uid_t uid);

// The name alone, as LookUpUser gives it. Asks the password database only:
// the group database's every source (a module of the system manager's, on
// Debian) is loaded for the groups alone, and stays in memory for the rest
// of the command, the fill of a new chest included.
[[nodiscard]] text::Result<std::string> UserName(uid_t uid);

}  // namespace mavo::sys
