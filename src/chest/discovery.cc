/*
 * Turns the attached loop devices into records of open chests and answers lookups against them.
 * Listing gathers the facts from sysfs and the mount table; Openings and Attached each make a
 * fresh listing, while Holds and OpenAs work on one the caller already has. No state is kept
 * between calls, so an answer describes only the moment it was read.
 */
#include "chest/discovery.h"

#include <optional>

#include "sys/absolute_path.h"
#include "sys/block_devices.h"
#include "sys/clear_volume.h"
#include "sys/device_state.h"
#include "sys/files.h"
#include "sys/mount_table.h"
#include "text/path.h"

namespace mavo::chest {

std::vector<Listed> Listing(const sys::Prefix& prefix) {
  std::vector<Listed> list;
  // Read once for the whole listing, and only once a volume is there to
  // look for in it.
  std::optional<text::Result<std::string>> table;
  for (const std::string& name : sys::AttachedLoops(prefix)) {
    // A device detached since the listing has no file left to read.
    std::optional<sys::BackingFile> backing = sys::BackingFileOf(name, prefix);
    if (!backing) continue;
    // Stays empty when nothing is stacked on the loop device, so a chest that is only attached is
    // still listed, with Clear and Mount empty.
    sys::ClearVolume clear;
    if (const std::string holder = sys::HolderOf(name, prefix); !holder.empty()) {
      if (!table) table = sys::ReadMountTable(prefix);
      clear = sys::ClearVolumeOf(holder, *table, prefix);
    }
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

bool Holds(const Listed& listed, const sys::NamedFile& file, const sys::Prefix& prefix) {
  const sys::BackingFile shown{.path = listed.opened.Path, .removed = listed.removed};
  // The bare device name is cut out of the record again: /dev/loop10 gives loop10, the form in
  // which Listing got it.
  return sys::IsBackedBy(text::LastElement(listed.opened.Loop), shown, file, prefix);
}

std::optional<Opened> OpenAs(const std::vector<Listed>& listing, const sys::NamedFile& file,
                             const sys::Prefix& prefix) {
  for (const Listed& listed : listing) {
    if (Holds(listed, file, prefix)) return listed.opened;
  }
  return std::nullopt;
}

std::pair<Opened, bool> Attached(std::string_view path, const sys::Prefix& prefix) {
  const text::Result<std::string> absolute = sys::Absolute(path);
  // A path that cannot be made absolute gives the same answer as a chest that is not open.
  if (!absolute) return {Opened{}, false};
  std::optional<Opened> found = OpenAs(Listing(prefix), sys::NamedFileAt(*absolute), prefix);
  if (!found) return {Opened{}, false};
  return {*std::move(found), true};
}

}  // namespace mavo::chest
