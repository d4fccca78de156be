#include "chest/make_refusals.h"

#include <sys/stat.h>

#include "sys/user_rights.h"

namespace mavo::chest {

text::Result<void> MayMake(const std::string& path, std::int64_t size) {
  {
    const sys::UserRights rights;
    if (auto taken = rights.Taken(); !taken) return text::Fail(taken.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      return text::Fail(path + " is already there; a chest is never written over");
    }
  }
  if (size < kSmallestChest) {
    return text::Fail("a chest smaller than 128 MB has no room for its own filesystem");
  }
  return {};
}

}  // namespace mavo::chest
