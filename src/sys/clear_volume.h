// The clear volume that unlocking a chest stacks on its loop device, and
// where it is mounted, as the kernel shows them in sysfs and the mount table
// (read under a prefix, a fixture tree in tests).
#pragma once

#include <string>
#include <string_view>

#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::sys {

struct ClearVolume {
  // "/dev/dm-0"; "" when the loop device holds none.
  std::string device;
  // Where it is mounted; "" when it is mounted nowhere or the mount table
  // cannot be read.
  std::string mount;
  // Whether the mount table could be read, so that an empty mount means
  // "mounted nowhere".
  bool mounts_read = false;

  bool operator==(const ClearVolume&) const = default;
};

// The volume on a loop device (bare name, "loop0"). It is found mounted by
// its node (/dev/dm-0) or its device-mapper name (/dev/mapper/mavo-loop0),
// whichever the first matching line of the mount table names.
[[nodiscard]] ClearVolume ClearVolumeOn(std::string_view loop, const Prefix& prefix);
// The volume that is the loop device's holder (HolderOf: "dm-0"), found in
// the mount table as it was read already (ReadMountTable): for a listing of
// every loop device, which reads the table once.
[[nodiscard]] ClearVolume ClearVolumeOf(const std::string& holder,
                                        const text::Result<std::string>& table,
                                        const Prefix& prefix);

}  // namespace mavo::sys
