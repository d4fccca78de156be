#include "cli/room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "chest/lifecycle.h"
#include "size/size.h"
#include "sys/user_rights.h"
#include "text/system_error.h"

namespace mavo::cli {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

text::Result<void> RoomFor(const std::string& path, std::int64_t size) {
  // Asked as the user the chest is made for, who may be someone root runs
  // for: what that user may not do, root does not do for them.
  const sys::UserRights rights;
  if (auto taken = rights.Taken(); !taken) return text::Fail(taken.error());
  struct stat st {};
  // A dangling symbolic link is taken too: a chest is never made through one.
  if (::lstat(path.c_str(), &st) == 0) {
    return text::Fail(path + " is already there; a chest is never written over");
  }
  if (size < chest::kSmallestChest) {
    return text::Fail("a chest smaller than 128 MB has no room for its own filesystem");
  }
  const std::string dir = DirectoryOf(path);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return text::Fail("there is no directory " + dir +
                      "; make it first, or choose another place for the chest");
  }
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return text::Fail("I cannot make a file in " + dir + ": " + text::SystemText(errno) +
                      "; choose a directory of your own for the chest");
  }
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return {};  // the fill will say what is wrong
  // The blocks a file system keeps back are root's own, not root's to give.
  const auto blocks = ::geteuid() == 0 && !sys::ActsForAUser() ? fs.f_bfree : fs.f_bavail;
  const auto most = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  const unsigned long long room =
      blocks > most / std::max<unsigned long long>(fs.f_frsize, 1) ? most : blocks * fs.f_frsize;
  if (static_cast<unsigned long long>(size) > room) {
    return text::Fail("there is room for " + size::Write(static_cast<std::int64_t>(room)) + " at " +
                      dir + "; a chest of " + size::Write(size) + " does not fit");
  }
  return {};
}

}  // namespace mavo::cli
