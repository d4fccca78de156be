// What the kernel shows in sysfs of loop devices and the devices stacked on
// them, read under a prefix (a fixture tree in tests). Devices are
// named bare, as sysfs names them: "loop0", "dm-0". Nothing here fails; what
// cannot be read counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/files.h"
#include "sys/prefix.h"

namespace mavo::sys {

// The loop devices that are attached (they alone have loop/backing_file), in
// the order of their names sorted as text: loop0, loop1, loop10, loop2.
[[nodiscard]] std::vector<std::string> AttachedLoops(const Prefix& prefix);

// The file behind an attached loop device as the kernel names it, and whether
// the kernel marks it removed from its directory (the name may then lead to
// another file, or nowhere).
struct BackingFile {
  std::string path;
  bool removed = false;
};
[[nodiscard]] std::optional<BackingFile> BackingFileOf(std::string_view loop, const Prefix& prefix);

// Whether the loop device is backed by the very file `file`: as the kernel
// holds it (device and inode, asked of the loop device itself) where the
// device can be opened, as root can; else through the name the kernel shows.
// A file the kernel marks removed is never `file`, even where its old name
// now leads to it: that name was given to another file since.
[[nodiscard]] bool IsBackedBy(std::string_view loop, const FileId& file, const Prefix& prefix);
// The same for the file open as descriptor fd.
[[nodiscard]] bool IsBackedBy(std::string_view loop, int fd, const Prefix& prefix);

// The first device stacked on the loop device, or "" when there is none: a
// chest has one clear device.
[[nodiscard]] std::string HolderOf(std::string_view loop, const Prefix& prefix);

// The device-mapper name of a device ("luks-…"), or "" when it has none.
[[nodiscard]] std::string MappingNameOf(std::string_view device, const Prefix& prefix);

}  // namespace mavo::sys
