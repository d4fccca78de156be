/*
 * Answers questions about the kernel and its modules by reading small text files under a
 * caller-supplied prefix. Each call reads afresh and keeps no state. The listing functions split a
 * file into lines and fields, and pass a read failure on as their error. The two module checks
 * differ: one tests for a directory in sysfs, the other searches the lists on disk for a given
 * release.
 */
#include "sys/running_kernel.h"

#include <algorithm>
#include <string_view>

#include "sys/files.h"
#include "text/path.h"
#include "text/split.h"
#include "text/white_space.h"

namespace mavo::sys {

text::Result<std::string> KernelRelease(const Prefix& prefix) {
  const text::Result<std::string> release = ReadFile(prefix("/proc/sys/kernel/osrelease"));
  if (!release) return text::Fail(release.error());
  return std::string(text::Trim(*release));
}

text::Result<std::vector<std::string>> BlockDrivers(const Prefix& prefix) {
  const text::Result<std::string> devices = ReadFile(prefix("/proc/devices"));
  if (!devices) return text::Fail(devices.error());
  std::vector<std::string> drivers;
  bool in_block = false;
  for (const std::string_view line : text::Split(*devices, '\n')) {
    // Tested before the general heading, because "Block devices:" also ends with "devices:" and
    // would otherwise switch the section off.
    if (line.starts_with("Block devices:")) {
      in_block = true;
    } else if (line.ends_with("devices:")) {
      in_block = false;
    } else if (in_block) {
      const std::vector<std::string_view> fields = text::Fields(line);
      if (fields.size() == 2) drivers.emplace_back(fields[1]);
    }
  }
  return drivers;
}

text::Result<std::vector<std::string>> MiscDevices(const Prefix& prefix) {
  const text::Result<std::string> misc = ReadFile(prefix("/proc/misc"));
  if (!misc) return text::Fail(misc.error());
  std::vector<std::string> names;
  for (const std::string_view line : text::Split(*misc, '\n')) {
    const std::vector<std::string_view> fields = text::Fields(line);
    if (fields.size() == 2) names.emplace_back(fields[1]);
  }
  return names;
}

bool ModuleLoaded(std::string_view name, const Prefix& prefix) {
  std::string kernel_name(name);
  std::replace(kernel_name.begin(), kernel_name.end(), '-', '_');
  // An empty name would test /sys/module/ itself, and a slash would lead to some other path, so
  // both answer false.
  return !kernel_name.empty() && kernel_name.find('/') == std::string::npos &&
         Exists(prefix("/sys/module/" + kernel_name));
}

text::Result<bool> ModuleOnDisk(std::string_view release, std::string_view name,
                                const Prefix& prefix) {
  // Each line of both lists starts with the module's path below the
  // release's directory; modules.dep follows it with a colon and what it
  // needs. The file name is the module's, with ".ko" and perhaps a
  // compression's suffix.
  const std::string file = std::string(name) + ".ko";
  const auto names_it = [&file](std::string_view line) {
    const std::string_view path = line.substr(0, line.find(':'));
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole path.
    const std::string_view base = path.substr(path.rfind('/') + 1);
    // For "dm-crypt", "kernel/drivers/md/dm-crypt.ko.xz: ..." matches by the dot after
    // "dm-crypt.ko". Equality is tested first, so the index stays inside base.
    return base == file || (base.starts_with(file) && base[file.size()] == '.');
  };
  const std::string dir = "/lib/modules/" + std::string(release) + "/";
  bool read_any = false;
  for (const char* list : {"modules.builtin", "modules.dep"}) {
    const text::Result<std::string> lines = ReadFile(prefix(text::CleanPath(dir + list)));
    if (!lines) continue;
    read_any = true;
    for (const std::string_view line : text::Split(*lines, '\n')) {
      if (names_it(line)) return true;
    }
  }
  // One readable list is enough for a plain false.
  if (!read_any)
    return text::Fail("neither module list of " + std::string(release) + " can be read");
  return false;
}

}  // namespace mavo::sys
