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
// it has been removed from its directory since (its name may then lead to
// another file, or nowhere). The kernel marks the name of a removed file
// with " (deleted)", which is taken off; a file whose own name ends so is
// told apart by that name leading to the very file the loop device holds.
struct BackingFile {
  std::string path;
  bool removed = false;
};
[[nodiscard]] std::optional<BackingFile> BackingFileOf(std::string_view loop, const Prefix& prefix);

// The device and inode of the file behind the loop device, as the loop
// device itself reports them; none where the device cannot be opened (only
// root and the disk group may) or asked.
[[nodiscard]] std::optional<FileId> HeldFileOf(std::string_view loop, const Prefix& prefix);

// The one rule for "the same file": whether the loop device, whose backing
// file the kernel shows as `shown`, is backed by `file`. Device and inode
// decide where both are known: the file's, and the loop device's own
// (HeldFileOf). Where the loop device gives none, the name it shows stands
// in: it must lead to the file (a removed file's name never does: it was
// given to another file, or to none). A file that cannot be looked at at all
// (removed, so that its path leads nowhere) is known by its name alone: the
// name the kernel still shows for it.
[[nodiscard]] bool IsBackedBy(std::string_view loop, const BackingFile& shown,
                              const NamedFile& file, const Prefix& prefix);
// The same, with the backing file read first; false for a loop device that
// holds no file.
[[nodiscard]] bool IsBackedBy(std::string_view loop, const NamedFile& file, const Prefix& prefix);

// The first device stacked on the loop device, or "" when there is none: a
// chest has one clear device.
[[nodiscard]] std::string HolderOf(std::string_view loop, const Prefix& prefix);

// The device-mapper name of a device ("luks-…"), or "" when it has none.
[[nodiscard]] std::string MappingNameOf(std::string_view device, const Prefix& prefix);

}  // namespace mavo::sys
