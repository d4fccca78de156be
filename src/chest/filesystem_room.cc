#include "chest/filesystem_room.h"

#include <algorithm>

#include "chest/lifecycle.h"
#include "size/size.h"

namespace mavo::chest {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// What LUKS2's header takes at the front of a chest, with cryptsetup's own
// defaults, which luksFormat keeps.
constexpr std::int64_t kHeader = 16 * kMiB;

// What mkfs.btrfs keeps for itself, as measured on btrfs-progs 6.2 (Debian
// 12) over filesystems of 112 MiB to 1.5 GiB: the mixed layout some 6 MiB;
// btrfs's own 17 MiB, and two copies of a metadata chunk of a twentieth of
// the filesystem, 32 MiB at least.
constexpr std::int64_t kMixedKeeps = 6 * kMiB;
constexpr std::int64_t kSeparateKeeps = 17 * kMiB;
constexpr std::int64_t kLeastMetadataChunk = 32 * kMiB;
constexpr std::int64_t kMetadataShare = 20;

std::int64_t Whole(std::int64_t bytes) { return bytes / kMiB * kMiB; }

}  // namespace

std::int64_t ExpectedRoom(std::int64_t size, keepers::FilesystemLayout layout) {
  const std::int64_t filesystem = std::max<std::int64_t>(size - kHeader, 0);
  const std::int64_t keeps =
      layout == keepers::FilesystemLayout::kMixed
          ? kMixedKeeps
          : kSeparateKeeps + 2 * std::max(kLeastMetadataChunk, filesystem / kMetadataShare);
  return std::max<std::int64_t>(filesystem - keeps, 0);
}

std::int64_t SizeForRoom(std::int64_t room, keepers::FilesystemLayout layout) {
  // The room grows with the size, so a search finds the least size; its
  // first guess is off by a tenth at most.
  std::int64_t mib = (room + kHeader) / kMiB;
  while (ExpectedRoom(mib * kMiB, layout) < room) ++mib;
  return mib * kMiB;
}

std::optional<std::string> RoomThrough(const keepers::keeper& keeper, std::int64_t size) {
  const keepers::FilesystemLayout wanted = LayoutFor(size);
  if (keeper.ChoosesLayout() || wanted == keepers::FilesystemLayout::kSeparate) {
    return std::nullopt;
  }
  const keepers::FilesystemLayout made = keepers::FilesystemLayout::kSeparate;
  const std::int64_t rooms_as_root = ExpectedRoom(size, wanted);
  const std::int64_t larger = SizeForRoom(rooms_as_root, made);
  return "through " + keeper.Name() + " a " + size::Write(size) + " chest has room for about " +
         size::Write(Whole(ExpectedRoom(size, made))) +
         " of books, as the service lays out its filesystem itself; made as root (sudo "
         "mavo-chest make \u2026) it would have about " +
         size::Write(Whole(rooms_as_root)) + ", and so would a chest of " + size::Write(larger) +
         " (--size " + std::to_string(larger / kMiB) + "M) made this way";
}

}  // namespace mavo::chest
