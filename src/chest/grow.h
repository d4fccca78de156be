// Growing a closed chest: its file extended from its end with random bytes,
// then the filesystem inside grown to the whole of the larger volume, in the
// order that keeps the books whatever stops it. Until the filesystem begins to
// grow, an interrupt or a failure cuts the file back to the length it had, and
// the chest opens as before; a file left longer than its filesystem (a crash,
// a kill) opens as before too, and a grow to the same size fills only what is
// missing and then grows the filesystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chest/context.h"
#include "chest/fill.h"
#include "chest/lifecycle.h"
#include "sys/fd.h"
#include "text/error.h"

namespace mavo::chest {

// The least a grown chest's filesystem may have: btrfs grows none to less.
inline constexpr std::int64_t kSmallestGrown = std::int64_t{256} << 20;

// A closed chest that may grow: its file open for reading and writing with
// its owner's rights, opened again through the one the command holds, so
// that the file grown is the file checked, and its length when it was looked
// at.
struct GrowingChest {
  std::string path;
  sys::Fd file;
  std::int64_t length = 0;
  // What an open of it says before the passphrase (see MayOpen), if anything.
  std::optional<std::string> note;
};

// What refuses a grow to size bytes before any passphrase is asked, for the
// chest file the command holds as `held` (OpenChestFile with
// ChestUse::kHold; path names it in words): a chest the kernel shows open
// ("PATH is open; close it first, then grow it"), whatever would refuse its
// open (see MayOpen), a size below the file's length (a chest never shrinks;
// the same length finishes a grow that was cut short), a volume whose header
// fixes its length, a size that leaves the volume less than kSmallestGrown,
// and a size the file system holding the chest has no room for. The header
// is dumped through the context's runner.
[[nodiscard]] text::Result<GrowingChest> MayGrow(const std::string& path,
                                                 text::Result<sys::Fd> held, std::int64_t size,
                                                 const Context& context);

// Whether passphrase opens the chest, as cryptsetup finds by deriving its key
// on the file, asking it nothing else: "the passphrase does not open PATH;
// nothing was grown" (with the error number keepers::kWrongPassphrase) when
// it opens no key slot. cryptsetup runs through the context's runner.
[[nodiscard]] text::Result<void> TestUnlock(const GrowingChest& chest, std::string_view passphrase,
                                            const Context& context);

// A grow that went through: the file's length before it, and what the kernel
// counted of the filesystem while it was open, before it grew and after;
// none where it would not say.
struct Grown {
  std::int64_t from = 0;
  std::optional<std::int64_t> size_before;
  std::optional<std::int64_t> size_after;
  std::optional<std::int64_t> room_before;
  std::optional<std::int64_t> room_after;
};

// Grows the chest to size bytes, its passphrase checked already: extends the
// file from its end (with the meter, and the owner's rights), flushed to the
// storage device, then opens it through the context's keeper, grows its
// filesystem, and closes it. progress is told before each long step. Before the
// filesystem's growth begins, an interrupt or a failure undoes the open and
// cuts the file back to the length it had; from then on nothing is undone,
// and an interrupt waits until the chest is closed. A file as long as size
// already, whose filesystem fills it too, is "PATH is SIZE already, and its
// filesystem fills it; nothing was grown".
[[nodiscard]] text::Result<Grown> Grow(const GrowingChest& chest, std::int64_t size,
                                       std::string_view passphrase, const Progress& progress,
                                       const FillMeter& meter, const Context& context);

}  // namespace mavo::chest
