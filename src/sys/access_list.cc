#include "sys/access_list.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "text/system_error.h"

namespace mavo::sys {
namespace {

// The kernel's form of an access list: a version word, then entries of a tag,
// the permission bits and an id, all little-endian, sorted by tag and id.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint16_t kOwner = 0x01;
constexpr std::uint16_t kUser = 0x02;
constexpr std::uint16_t kOwningGroup = 0x04;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOthers = 0x20;
constexpr std::uint32_t kNoId = 0xffffffff;
constexpr std::uint16_t kReadSearch = 05;
constexpr std::uint16_t kAll = 07;

void Put(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void Entry(std::vector<unsigned char>& out, std::uint16_t tag, std::uint16_t perm,
           std::uint32_t id) {
  Put(out, tag, 2);
  Put(out, perm, 2);
  Put(out, id, 4);
}

}  // namespace

text::Result<void> LetInAlone(int dir, const std::string& path, uid_t uid) {
  if (::fchmod(dir, 0750) != 0) return text::Fail(text::FileError("chmod", path, errno));
  std::vector<unsigned char> list;
  Put(list, kVersion, 4);
  Entry(list, kOwner, kAll, kNoId);
  Entry(list, kUser, kReadSearch, static_cast<std::uint32_t>(uid));
  Entry(list, kOwningGroup, kReadSearch, kNoId);
  Entry(list, kMask, kReadSearch, kNoId);
  Entry(list, kOthers, 0, kNoId);
  if (::fsetxattr(dir, "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
    return text::Fail(text::FileError("setfacl", path, errno));
  }
  return {};
}

}  // namespace mavo::sys
