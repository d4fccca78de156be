// Making, opening and closing a chest: the order of the privileged steps,
// what is undone when one fails, and which error reaches the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chest/context.h"
#include "chest/fill.h"
#include "chest/make_refusals.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "sys/fd.h"
#include "text/error.h"

namespace mavo::chest {

// Shows one line of progress to the user.
using Progress = std::function<void(std::string_view line)>;

// Chests smaller than this get the mixed layout (keepers::FilesystemLayout):
// btrfs's own layout leaves a 128 MB chest 31 MB for files, a 256 MB one
// 159 MB, and from 1 GB on it leaves close to nine tenths, while the mixed
// layout slows a large filesystem down. What is given up, the second copy of
// the metadata, guards against a bad block on a plain disk; a chest is one
// file, and its own copies (a backup of the file) are what guard it.
inline constexpr std::int64_t kMixedBelow = std::int64_t{1} << 30;

// The layout of the filesystem in a new chest of size bytes.
[[nodiscard]] keepers::FilesystemLayout LayoutFor(std::int64_t size);

// A chest just made: how much its filesystem had room for while it was
// open, as the kernel counted it; none when it would not say.
struct MadeChest {
  std::optional<std::int64_t> room;
};

// luksFormat and the look at its key slot go through the context's runner,
// the privileged steps through its keeper.
[[nodiscard]] text::Result<MadeChest> Make(const std::string& path, std::int64_t size,
                                           std::string_view passphrase, const Progress& progress,
                                           const FillMeter& meter, const Context& context);

// On failure the error comes with the record as far as it is known (the
// already-open chest when the path is open already).
// `left` says what a failed open's undo left behind, as the kernel shows it;
// empty when nothing.
struct OpenResult {
  Opened opened;
  std::optional<text::Error> error;
  std::string left;
};
// Opens the chest file that MayOpen gave as `file` (path names it in words)
// for its access, unless the kernel shows it open by now: see open.
[[nodiscard]] OpenResult Open(const std::string& path, int file, std::string_view passphrase,
                              keepers::Access access, const Context& context);

[[nodiscard]] text::Result<void> Close(const std::string& path, const Context& context);

}  // namespace mavo::chest
