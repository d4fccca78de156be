/*
 * Runs the path lookup first and returns its refusal at once, so the size is compared only when
 * the lookup refuses nothing.
 */
#include "chest/make_refusals.h"

#include <sys/stat.h>

#include "sys/user_rights.h"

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

}  // namespace mavo::chest
