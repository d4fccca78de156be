#include "sys/btrfs_space.h"

#include <string>
#include <vector>

#include "sys/directories.h"
#include "sys/files.h"
#include "text/number.h"
#include "text/path.h"
#include "text/white_space.h"

namespace mavo::sys {

std::optional<std::int64_t> DiskUsed(std::string_view device, const Prefix& prefix) {
  // Each mounted btrfs lists its devices under its UUID.
  const std::vector<std::string> on =
      Expand("/sys/fs/btrfs/*/devices/" + std::string(device), prefix);
  if (on.empty()) return std::nullopt;
  const std::string fs = text::Parent(text::Parent(on.front()));
  // One directory per kind of space: data, metadata and system, or mixed
  // and system where data and metadata share their space.
  std::optional<std::int64_t> used;
  for (const std::string& file : Expand(fs + "/allocation/*/disk_used", prefix)) {
    const text::Result<std::string> content = ReadFile(prefix(file));
    if (!content) continue;
    const std::optional<std::int64_t> bytes = text::Count(text::Trim(*content));
    if (!bytes || *bytes > INT64_MAX - used.value_or(0)) continue;
    used = used.value_or(0) + *bytes;
  }
  return used;
}

}  // namespace mavo::sys
