// A directory that its owner (root) and one other user may enter, and no one
// else: the place where root mounts a user's chests.
#pragma once

#include <sys/types.h>

#include <string>

#include "text/error.h"

namespace mavo::sys {

// Gives the directory open as dir (path names it in messages) mode 0750 and
// an access entry that lets uid read and search it as well: the kernel's own
// access list, stored where the file system keeps it, as the disk service
// gates its users' mount directories. Fails as "setfacl PATH: reason"
// where the file system keeps no access lists.
[[nodiscard]] text::Result<void> LetInAlone(int dir, const std::string& path, uid_t uid);

}  // namespace mavo::sys
