#include "chest/make_refusals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "size/size.h"
#include "sys/free_space.h"
#include "sys/user_rights.h"
#include "text/path.h"
#include "text/system_error.h"

namespace mavo::chest {

text::Result<void> MayMake(const std::string& path, std::int64_t size, const sys::Owner& owner) {
  const text::Result<void> free = sys::WithRightsOf(owner, [&]() -> text::Result<void> {
    struct stat st {};
    // stat would follow a dangling link and fail, letting the path pass as free.
    if (::lstat(path.c_str(), &st) == 0) {
      return text::Fail(path + " is already there; a chest is never written over");
    }
    return {};
  });
  if (!free) return free;
  // Exactly 134217728 bytes passes; 134217727 is refused, as are zero and negative sizes.
  if (size < kSmallestChest) {
    return text::Fail("a chest smaller than 128 MB has no room for its own filesystem");
  }
  return {};
}

text::Result<void> RoomToMake(const std::string& path, std::int64_t size, const sys::Owner& owner) {
  if (text::Result<void> may = MayMake(path, size, owner); !may) return may;
  // Asked as the user the chest is made for, who may be someone root runs
  // for: what that user may not do, root does not do for them.
  const sys::UserRights rights(owner);
  if (auto taken = rights.Taken(); !taken) return text::Fail(taken.error());
  struct stat st {};
  const std::string dir = text::Parent(path);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return text::Fail("there is no directory " + dir +
                      "; make it first, or choose another place for the chest");
  }
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return text::Fail("I cannot make a file in " + dir + ": " + text::SystemText(errno) +
                      "; choose a directory of your own for the chest");
  }
  // The blocks a file system keeps back are root's own, not root's to give.
  const std::optional<std::int64_t> room = sys::FreeSpace(
      dir, owner.superuser && !owner.ActsForAUser() ? sys::RoomFor::kRoot : sys::RoomFor::kUsers);
  if (!room) return {};  // the fill will say what is wrong
  if (size > *room) {
    return text::Fail("there is room for " + size::Write(*room) + " at " + dir + "; a chest of " +
                      size::Write(size) + " does not fit");
  }
  return {};
}

}  // namespace mavo::chest
