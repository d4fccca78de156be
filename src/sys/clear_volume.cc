#include "sys/clear_volume.h"

#include <vector>

#include "sys/block_devices.h"
#include "sys/mount_table.h"

namespace mavo::sys {

ClearVolume ClearVolumeOn(std::string_view loop, const Root& root) {
  const std::string holder = HolderOf(loop, root);
  if (holder.empty()) return {};
  ClearVolume volume;
  volume.device = "/dev/" + holder;

  // The table is read first: when it cannot be read, the name is not needed.
  const text::Result<std::string> table = ReadMountTable(root);
  if (!table) return volume;
  volume.mounts_read = true;
  std::vector<std::string> names = {volume.device};
  if (const std::string mapping = MappingNameOf(holder, root); !mapping.empty()) {
    names.push_back("/dev/mapper/" + mapping);
  }
  volume.mount = MountOf(*table, names);
  return volume;
}

}  // namespace mavo::sys
