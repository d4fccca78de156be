#include "chest/discovery.h"

#include "sys/absolute_path.h"
#include "sys/block_devices.h"
#include "sys/clear_volume.h"
#include "sys/device_state.h"
#include "sys/files.h"

namespace mavo::chest {

std::vector<Listed> Listing(const sys::Prefix& prefix) {
  std::vector<Listed> list;
  for (const std::string& name : sys::AttachedLoops(prefix)) {
    // A device detached since the listing has no file left to read.
    std::optional<sys::BackingFile> backing = sys::BackingFileOf(name, prefix);
    if (!backing) continue;
    sys::ClearVolume clear = sys::ClearVolumeOn(name, prefix);
    list.push_back(Listed{.opened = Opened{.Path = std::move(backing->path),
                                           .Loop = "/dev/" + name,
                                           .Clear = std::move(clear.device),
                                           .Mount = std::move(clear.mount)},
                          .removed = backing->removed,
                          .read_only = sys::IsReadOnly(name, prefix)});
  }
  return list;
}

std::vector<Opened> Openings(const sys::Prefix& prefix) {
  std::vector<Opened> list;
  for (Listed& listed : Listing(prefix)) list.push_back(std::move(listed.opened));
  return list;
}

std::pair<Opened, bool> Attached(std::string_view path, const sys::Prefix& prefix) {
  const text::Result<std::string> absolute = sys::Absolute(path);
  if (!absolute) return {Opened{}, false};
  std::vector<Opened> all = Openings(prefix);
  for (Opened& opened : all) {
    if (opened.Path == *absolute) return {std::move(opened), true};
  }
  // Another name of the same file: a symbolic link, or a path through one.
  const std::optional<sys::FileId> wanted = sys::IdOf(*absolute);
  if (!wanted) return {Opened{}, false};
  for (Opened& opened : all) {
    if (!opened.Path.empty() && sys::IdOf(opened.Path) == wanted) return {std::move(opened), true};
  }
  return {Opened{}, false};
}

}  // namespace mavo::chest
