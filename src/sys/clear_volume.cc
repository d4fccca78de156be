#include "sys/clear_volume.h"

#include <vector>

#include "sys/block_devices.h"
#include "sys/mount_table.h"

namespace mavo::sys {

ClearVolume ClearVolumeOn(std::string_view loop, const Prefix& prefix) {
  const std::string holder = HolderOf(loop, prefix);
  if (holder.empty()) return {};
  ClearVolume volume;
  volume.device = "/dev/" + holder;

  // The table is read first: when it cannot be read, the name is not needed.
  const text::Result<std::string> table = ReadMountTable(prefix);
  if (!table) return volume;
  volume.mounts_read = true;
  std::vector<std::string> names = {volume.device};
  if (const std::string mapping = MappingNameOf(holder, prefix); !mapping.empty()) {
    names.push_back("/dev/mapper/" + mapping);
  }
  volume.mount = MountOf(*table, names);
  return volume;
}

}  // namespace mavo::sys
