// Whether the user the tool acts for can change a chest file at all, as the
// kernel would decide it: a chest that cannot be written is opened
// read-only rather than not at all.
#pragma once

#include <string>

#include "keepers/keeper.h"
#include "sys/owner.h"
#include "text/error.h"

namespace mavo::chest {

enum class Writable {
  kYes,
  // The file may be read but not written: its mode or its owner says so to
  // the user (root, which would override them, takes a file that no one may
  // write as one it may not write either), or it is immutable.
  kNotTheFile,
  // It lies on a file system mounted read-only (a write-protected stick, a
  // disc, a read-only bind mount).
  kNotTheFileSystem,
};

// Whether the chest file held as `held` (as OpenChestFile holds it) can be
// written, looked at with the owner's rights: the very file the open that
// follows uses.
[[nodiscard]] text::Result<Writable> WritableOf(int held, const sys::Owner& owner);

// The access a chest is opened with: read-only when that is asked for or
// when the file cannot be written.
[[nodiscard]] keepers::Access AccessFor(bool read_only_asked, Writable writable);

// The line that says why a chest that was not asked to open read-only does,
// or "" when it opens as asked.
[[nodiscard]] std::string ReadOnlyBecause(const std::string& path, Writable writable);

}  // namespace mavo::chest
