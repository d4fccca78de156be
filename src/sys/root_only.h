// Whether a directory is root's alone: what root runs from it, no one else
// can have put there or can put there while root looks.
#pragma once

#include <string>

namespace mavo::sys {

// Whether only root can change what the directory holds: root owns it and
// every directory above it, and none of them may be written by anyone else,
// except that a parent that is sticky (such as /tmp) lets no one else
// replace what root owns in it. This holds both for the path as written (a
// link on the way counts by its own directory) and for where it leads. A
// relative path, or one that cannot be looked up, is no one's for sure and
// counts as not root's.
[[nodiscard]] bool OnlyRootMayChange(const std::string& dir);

}  // namespace mavo::sys
