// Root at work for another user: a command granted through sudo. The chest
// file, the directory that holds it and the passphrase file are that user's
// business, so they are looked up, created and opened with that user's
// rights, never with root's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "sys/users.h"
#include "text/error.h"

namespace mavo::sys {

// Whom the tool acts for from now on; nothing when it acts for itself.
void ActFor(std::optional<User> user);

// Whether the tool acts for another user.
[[nodiscard]] bool ActsForAUser();

// The user the tool acts for; nothing when it acts for itself.
[[nodiscard]] const std::optional<User>& ActedFor();

// While one lives, the kernel checks every file access as the user the tool
// acts for: the file-system ids and the supplementary groups are that user's,
// and with them go root's rights to override a file's permissions, and to
// write beyond the file system's reserve and the user's quota: what root
// writes for the user meets the limits the user's own writes meet. A file
// created meanwhile belongs to that user. Nothing happens when the tool acts
// for itself. Only file operations belong in the scope: a program started in
// it would inherit the user's groups.
class UserRights {
 public:
  UserRights();
  UserRights(const UserRights&) = delete;
  UserRights& operator=(const UserRights&) = delete;
  ~UserRights();

  // Whether the user's rights were taken; when not, why, and nothing may
  // then be done in the user's name.
  [[nodiscard]] text::Result<void> Taken() const {
    if (failed_) return text::Fail(*failed_);
    return {};
  }

 private:
  bool active_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
  std::optional<text::Error> failed_;
};

}  // namespace mavo::sys
