// The steps that Make, Open and Close are built from, visible to tests:
// opening through a keeper with undo, and closing whatever state the chest is
// in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chest/context.h"
#include "chest/lifecycle.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "sys/files.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::chest {

// The message of an open that an interrupt stopped, after its undo.
inline constexpr const char* kOpenInterrupted = "interrupted; nothing was opened";

// Attaches, unlocks, formats (with a layout given) and mounts, undoing the earlier
// steps when one fails; the error is the failing step's own. With
// Access::kReadOnly (never with a layout), attached, unlocked and mounted
// read-only. What is
// attached is the open file `file` (the one the caller created or checked;
// the record keeps path), handed to the keeper as /dev/fd/N. An interrupt
// recorded before or during a step undoes every step done, that one
// included, and ends with kOpenInterrupted.
// When the undo leaves something the kernel still shows, the error says so
// (see Left), and so does the result's `left`.
[[nodiscard]] OpenResult open(const std::string& path, int file, std::string_view passphrase,
                              keepers::Access access,
                              std::optional<keepers::FilesystemLayout> format,
                              const Context& context);

// What the kernel still shows of the chest file on loop (any loop device
// when empty: the one listing is read then; else that device alone) after
// its undo or close, in words for the user that end with how to finish:
// "/dev/loop0 is still attached to PATH: run mavo-chest close PATH", or ""
// when nothing is left. With detached (the detach went through), a loop
// device with nothing stacked on it counts as gone. The path and the
// kernel's names in the words are shown as text::ShownName shows them, the
// path in the command as text::ShellWord writes it.
[[nodiscard]] std::string Left(const sys::NamedFile& file, const std::string& loop, bool detached,
                               const sys::Prefix& prefix);

// Unmounts (when there is a clear device or a mount point), locks and
// detaches, trying every step; the first error counts. A detach that fails
// after the kernel has already let the loop device go does not count. Every
// step starts in a process group of its own. When the kernel still shows
// something of the chest afterwards, the error says so (see Left): after
// the first error, or alone. file is the chest file's device and inode,
// when they are known; opened.Path is its name, as the kernel shows it.
[[nodiscard]] text::Result<void> closeUp(const Opened& opened, std::optional<sys::FileId> file,
                                         const Context& context);

}  // namespace mavo::chest
