// Root at work for another user: a command granted through sudo. The chest
// file, the directory that holds it and the passphrase file are that user's
// business, so they are looked up, created and opened with that user's
// rights, never with root's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "sys/owner.h"
#include "text/error.h"

namespace mavo::sys {

// While one lives, the kernel checks every file access as the user the tool
// acts for (the owner's acted_for): the file-system ids and the supplementary groups are that
// user's, and with them go root's rights to override a file's permissions, and to write beyond the
// file system's reserve and the user's quota: what root writes for the user meets the limits the
// user's own writes meet. A file created meanwhile belongs to that user. Nothing happens when the
// tool acts for itself. Only file operations belong in the scope: a program started in it would
// inherit the user's groups.
class UserRights {
 public:
  explicit UserRights(const Owner& owner);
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

// What `what` gives, done with the owner's rights (see UserRights); the
// refusal when they cannot be taken, and then nothing is done. `what`
// returns a text::Result.
template <typename Do>
[[nodiscard]] std::invoke_result_t<Do> WithRightsOf(const Owner& owner, Do&& what) {
  const UserRights rights(owner);
  if (text::Result<void> taken = rights.Taken(); !taken) return text::Fail(taken.error());
  return std::forward<Do>(what)();
}

}  // namespace mavo::sys
