#include "chest/discovery.h"

#include "sys/absolute_path.h"
#include "sys/block_devices.h"
#include "sys/files.h"
#include "sys/mount_table.h"
#include "text/split.h"
#include "text/white_space.h"

namespace mavo::chest {

std::pair<std::string, std::string> clearOf(std::string_view loop, const sys::Root& root) {
  const std::string holder = sys::HolderOf(loop, root);
  if (holder.empty()) return {};
  std::string clear = "/dev/" + holder;

  // The table is read first: when it cannot be read, the name is not needed.
  const text::Result<std::string> table = sys::ReadFile(root("/proc/self/mounts"));
  if (!table) return {std::move(clear), ""};
  std::vector<std::string> names = {clear};
  if (const std::string mapping = sys::MappingNameOf(holder, root); !mapping.empty()) {
    names.push_back("/dev/mapper/" + mapping);
  }

  for (const std::string_view line : text::Split(*table, '\n')) {
    const std::vector<std::string_view> fields = text::Fields(line);
    if (fields.size() < 2) continue;
    for (const std::string& name : names) {
      if (fields[0] == name) return {std::move(clear), sys::unescapeMount(fields[1])};
    }
  }
  return {std::move(clear), ""};
}

std::vector<Opened> Openings(const sys::Root& root) {
  std::vector<Opened> list;
  for (const std::string& name : sys::AttachedLoops(root)) {
    // A device detached since the listing has no file left to read.
    std::optional<sys::BackingFile> backing = sys::BackingFileOf(name, root);
    if (!backing) continue;
    auto [clear, mount] = clearOf(name, root);
    list.push_back(Opened{.Path = std::move(backing->path),
                          .Loop = "/dev/" + name,
                          .Clear = std::move(clear),
                          .Mount = std::move(mount)});
  }
  return list;
}

std::pair<Opened, bool> Attached(std::string_view path, const sys::Root& root) {
  const text::Result<std::string> absolute = sys::Absolute(path);
  if (!absolute) return {Opened{}, false};
  std::vector<Opened> all = Openings(root);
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
