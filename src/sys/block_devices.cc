#include "sys/block_devices.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include "sys/directories.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "text/path.h"
#include "text/white_space.h"

namespace mavo::sys {
namespace {

// The kernel appends this to a backing file's name once the file has been
// removed from its directory.
constexpr std::string_view kRemoved = " (deleted)";

std::string Device(std::string_view name) { return "/sys/block/" + std::string(name); }

}  // namespace

std::optional<FileId> HeldFileOf(std::string_view loop, const Prefix& prefix) {
  const Fd device(::open(prefix("/dev/" + std::string(loop)).c_str(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!device.valid()) return std::nullopt;
  loop_info64 info{};
  if (::ioctl(device.get(), LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
  // The kernel encodes the device number as stat does.
  const auto encoded = static_cast<dev_t>(info.lo_device);
  return FileId{::makedev(major(encoded), minor(encoded)), static_cast<ino_t>(info.lo_inode)};
}

std::vector<std::string> AttachedLoops(const Prefix& prefix) {
  std::vector<std::string> loops;
  for (const std::string& file : Expand("/sys/block/loop*/loop/backing_file", prefix)) {
    loops.push_back(text::LastElement(text::Parent(text::Parent(file))));
  }
  return loops;
}

std::optional<BackingFile> BackingFileOf(std::string_view loop, const Prefix& prefix) {
  const text::Result<std::string> content = ReadFile(prefix(Device(loop) + "/loop/backing_file"));
  if (!content) return std::nullopt;
  // Only the one line end the kernel adds goes: a file name may itself end in
  // blanks or other white space.
  std::string_view path = *content;
  if (path.ends_with('\n')) path.remove_suffix(1);
  if (!path.ends_with(kRemoved)) return BackingFile{.path = std::string(path), .removed = false};
  // Its own name, when that leads to the very file the device holds (or, where
  // the device does not say, to a file at all).
  std::string whole(path);
  if (const std::optional<FileId> named = IdOf(whole)) {
    const std::optional<FileId> held = HeldFileOf(loop, prefix);
    if (!held || *held == *named) return BackingFile{.path = std::move(whole), .removed = false};
  }
  path.remove_suffix(kRemoved.size());
  return BackingFile{.path = std::string(path), .removed = true};
}

bool IsBackedBy(std::string_view loop, const BackingFile& shown, const NamedFile& file,
                const Prefix& prefix) {
  if (!file.id) return !file.path.empty() && shown.path == file.path;
  if (const std::optional<FileId> held = HeldFileOf(loop, prefix)) return *held == *file.id;
  return !shown.removed && !shown.path.empty() && IdOf(shown.path) == file.id;
}

bool IsBackedBy(std::string_view loop, const NamedFile& file, const Prefix& prefix) {
  const std::optional<BackingFile> shown = BackingFileOf(loop, prefix);
  return shown.has_value() && IsBackedBy(loop, *shown, file, prefix);
}

std::string HolderOf(std::string_view loop, const Prefix& prefix) {
  const std::vector<std::string> holders = SortedNames(prefix(Device(loop) + "/holders"));
  return holders.empty() ? "" : holders.front();
}

std::string MappingNameOf(std::string_view device, const Prefix& prefix) {
  const text::Result<std::string> name = ReadFile(prefix(Device(device) + "/dm/name"));
  return name ? std::string(text::Trim(*name)) : "";
}

}  // namespace mavo::sys
