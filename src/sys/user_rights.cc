#include "sys/user_rights.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "text/system_error.h"

namespace mavo::sys {
namespace {

// setfsuid and setfsgid report no error; an id they refuse is ignored, and
// asking with an invalid id reads back the one in force.
bool SetFileUser(uid_t uid) {
  ::setfsuid(uid);
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
}

bool SetFileGroup(gid_t gid) {
  ::setfsgid(gid);
  return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Root's right to write beyond the file system's reserve and a user's
// quota, in the effective set (on) or out of it (off); it stays permitted, so
// it can come back. False when the kernel refused.
bool BeyondLimits(bool on) {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  constexpr unsigned kWord = CAP_SYS_RESOURCE / 32;
  constexpr std::uint32_t kBit = std::uint32_t{1} << (CAP_SYS_RESOURCE % 32);
  if (on) {
    data[kWord].effective |= data[kWord].permitted & kBit;
  } else {
    data[kWord].effective &= ~kBit;
  }
  return ::syscall(SYS_capset, &header, data.data()) == 0;
}

}  // namespace

UserRights::UserRights(const Owner& owner) {
  const std::optional<User>& user = owner.acted_for;
  if (!user) return;
  uid_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
  gid_ = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
  int err = 0;
  const int count = ::getgroups(0, nullptr);
  if (count >= 0) {
    groups_.resize(static_cast<std::size_t>(count));
    if (::getgroups(count, groups_.data()) != count) err = errno;
  } else {
    err = errno;
  }
  if (err == 0) {
    if (::setgroups(user->groups.size(), user->groups.data()) == 0) {
      active_ = true;
      if (!SetFileGroup(user->gid) || !SetFileUser(user->uid) || !BeyondLimits(false)) {
        err = EPERM;
      }
    } else {
      err = errno;
    }
  }
  if (err != 0) {
    failed_ = text::Error("I cannot take on the rights of uid " + std::to_string(user->uid) + ": " +
                          text::SystemText(err));
  }
}

UserRights::~UserRights() {
  if (!active_) return;
  // The uid first, so that the rights that go with root's come back at once.
  (void)SetFileUser(uid_);
  (void)SetFileGroup(gid_);
  (void)BeyondLimits(true);
  (void)::setgroups(groups_.size(), groups_.data());
}

}  // namespace mavo::sys
