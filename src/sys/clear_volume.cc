#include "sys/clear_volume.h"

#include <vector>

#include "sys/block_devices.h"
#include "sys/mount_table.h"

namespace mavo::sys {

ClearVolume ClearVolumeOf(const std::string& holder, const text::Result<std::string>& table,
                          const Prefix& prefix) {
  ClearVolume volume;
  volume.device = "/dev/" + holder;
  // When the table cannot be read, the name is not needed.
  if (!table) return volume;
  volume.mounts_read = true;
  std::vector<std::string> names = {volume.device};
  if (const std::string mapping = MappingNameOf(holder, prefix); !mapping.empty()) {
    names.push_back("/dev/mapper/" + mapping);
  }
  volume.mount = MountOf(*table, names);
  return volume;
}

ClearVolume ClearVolumeOn(std::string_view loop, const Prefix& prefix) {
  const std::string holder = HolderOf(loop, prefix);
  // The table is read only for a volume there is.
  if (holder.empty()) return {};
  return ClearVolumeOf(holder, ReadMountTable(prefix), prefix);
}

}  // namespace mavo::sys
