// How much room for books a new chest will have, told before it is made when
// the keeper cannot give it the layout a chest of its size gets (see
// LayoutFor): the desktop's disk service makes btrfs's own, which leaves a
// small chest a fraction of what root's leaves. Once made, the chest's room
// is what the kernel counts; this is what to expect before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keepers/keeper.h"

namespace mavo::chest {

// About how many bytes a new chest of size bytes has for files in a layout,
// as mkfs.btrfs of btrfs-progs 6 lays out the filesystem in it.
[[nodiscard]] std::int64_t ExpectedRoom(std::int64_t size, keepers::FilesystemLayout layout);

// The smallest chest, in whole MiB, whose expected room in a layout is at
// least room bytes.
[[nodiscard]] std::int64_t SizeForRoom(std::int64_t room, keepers::FilesystemLayout layout);

// What to say before a chest of size bytes is made through keeper, when the
// keeper cannot give it the layout its size gets: the room it will have,
// the room root's make would give it, and the size that has as much through
// this keeper. None when the keeper gives the chest its layout.
[[nodiscard]] std::optional<std::string> RoomThrough(const keepers::keeper& keeper,
                                                     std::int64_t size);

}  // namespace mavo::chest
