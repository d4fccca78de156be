/*
 * Turns a uid into a user record. Both public look-ups start from one query of the password
 * database; the full one then asks for the groups, which needs the name and primary group that
 * query gave.
 */
#include "sys/users.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

#include "text/system_error.h"

namespace mavo::sys {

namespace {

// The password database's entry for uid, without the groups.
text::Result<User> Entry(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> strings(1024);
  int err = 0;
  // ERANGE means the entry's strings did not fit, so the buffer doubles and the query is repeated:
  // 1024 bytes, then 2048.
  while ((err = ::getpwuid_r(uid, &entry, strings.data(), strings.size(), &found)) == ERANGE) {
    strings.resize(strings.size() * 2);
  }
  if (found == nullptr) {
    if (err != 0) {
      return text::Fail("looking up uid " + std::to_string(uid) + ": " + text::SystemText(err));
    }
    return text::Fail("there is no user with uid " + std::to_string(uid));
  }
  // The entry's pointers lead into strings, which goes at the return, so name and home are copied
  // here.
  return User{.uid = entry.pw_uid,
              .gid = entry.pw_gid,
              .groups = {},
              .name = entry.pw_name,
              .home = entry.pw_dir};
}

}  // namespace

text::Result<std::string> UserName(uid_t uid) {
  text::Result<User> user = Entry(uid);
  if (!user) return text::Fail(user.error());
  return std::move(user->name);
}

text::Result<User> LookUpUser(uid_t uid) {
  text::Result<User> found = Entry(uid);
  if (!found) return found;
  User& user = *found;
  int count = 16;
  for (;;) {
    user.groups.resize(static_cast<std::size_t>(count));
    const int before = count;
    // With 20 groups the first call fails and sets count to 20; the second fits.
    if (::getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &count) >= 0) break;
    // count now says how many there are; a count that did not grow would
    // loop for ever.
    if (count <= before) count = before * 2;
  }
  user.groups.resize(static_cast<std::size_t>(count));
  return found;
}

}  // namespace mavo::sys
