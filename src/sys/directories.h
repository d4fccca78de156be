// Directories: creating one together with the missing ones above it,
// listing the names in one, and expanding a pattern of names level by level.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::sys {

// Makes the absolute path and every missing parent with mode (before the
// umask); those that exist already are left as they are. The path is walked
// one element at a time from "/" and no symbolic link is followed on the way,
// so a link planted where a directory should be stops the walk instead of
// leading it elsewhere. Gives back the last directory, opened for reading
// on that walk: the very directory made or found, whatever becomes of the
// path afterwards. Fails as "mkdir PATH: reason", PATH being the element
// where the walk stopped.
[[nodiscard]] text::Result<Fd> MakeDirs(const std::string& path, unsigned mode);

// MakeDirs, then the directory it gives back made the tool's own user's with
// exactly mode, whatever the umask or an
// earlier owner made of it: for directories whose mode is a promise. Fails
// as MakeDirs does, or as "chown PATH: reason" or "chmod PATH: reason".
[[nodiscard]] text::Result<Fd> OwnDirectory(const std::string& path, unsigned mode);

// The entry names of dir ("." and ".." left out), following a symbolic link
// to a directory; empty when dir is missing, not a directory or unreadable.
// Sorted by bytes the way strcmp sorts them and never by the locale, so that
// listings come out the same everywhere.
[[nodiscard]] std::vector<std::string> SortedNames(const std::string& dir);

// The paths matching a pattern whose elements may hold "*", expanded one
// level at a time with each directory's names sorted by bytes; links are
// followed and unreadable directories yield nothing. The paths are given as
// the pattern names them, under the prefix.
[[nodiscard]] std::vector<std::string> Expand(std::string_view pattern, const Prefix& prefix);

}  // namespace mavo::sys
