#include "sys/running_kernel.h"

#include <string_view>

#include "sys/files.h"
#include "text/split.h"
#include "text/white_space.h"

namespace mavo::sys {

text::Result<std::string> KernelRelease(const Root& root) {
  const text::Result<std::string> release = ReadFile(root("/proc/sys/kernel/osrelease"));
  if (!release) return text::Fail(release.error());
  return std::string(text::Trim(*release));
}

text::Result<std::vector<std::string>> BlockDrivers(const Root& root) {
  const text::Result<std::string> devices = ReadFile(root("/proc/devices"));
  if (!devices) return text::Fail(devices.error());
  std::vector<std::string> drivers;
  bool in_block = false;
  for (const std::string_view line : text::Split(*devices, '\n')) {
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

}  // namespace mavo::sys
