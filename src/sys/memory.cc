#include "sys/memory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sys/files.h"
#include "text/number.h"
#include "text/path.h"
#include "text/white_space.h"

namespace mavo::sys {
namespace {

constexpr std::int64_t kKiB = 1024;

std::optional<std::string> Read(const Root& root, const std::string& path) {
  text::Result<std::string> content = ReadFile(root(path));
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<std::int64_t> NumberIn(const Root& root, const std::string& path) {
  const std::optional<std::string> content = Read(root, path);
  if (!content) return std::nullopt;
  return text::Count(text::Trim(*content));
}

// The control-group paths of this process, from /proc/self/cgroup: the
// unified hierarchy's ("0::/a/b") and the memory controller's of the first
// version ("4:memory:/a/b", the controller possibly named beside others).
struct Groups {
  std::optional<std::string> unified;
  std::optional<std::string> memory;
};

Groups GroupsOf(std::string_view table) {
  Groups groups;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) {
      groups.unified = path;
      continue;
    }
    std::string_view rest = controllers;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "memory") groups.memory = path;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return groups;
}

// The group at path and each one above it, up to (not including) the top,
// which has no limit of its own.
std::vector<std::string> SelfAndAbove(const std::string& path) {
  std::vector<std::string> groups;
  std::string group = text::CleanPath("/" + path);
  while (group != "/" && !group.empty()) {
    groups.push_back(group);
    group = text::Parent(group);
  }
  return groups;
}

// The room left under one group's limit: the limit less what its processes
// use, not counting the file cache, which the kernel gives back when a
// process needs the memory. None when the group sets no limit.
std::optional<std::int64_t> Headroom(const Root& root, const std::string& dir,
                                     const char* limit_file, const char* usage_file,
                                     const char* cache_field) {
  const std::optional<std::string> limit_text = Read(root, dir + "/" + limit_file);
  if (!limit_text) return std::nullopt;
  const std::optional<std::int64_t> limit = text::Count(text::Trim(*limit_text));
  // "max" in the unified hierarchy; the first version writes its own
  // "unlimited", a number near the top of the 64-bit range.
  if (!limit || *limit >= (std::int64_t{1} << 60)) return std::nullopt;
  std::int64_t used = NumberIn(root, dir + "/" + usage_file).value_or(0);
  if (const std::optional<std::string> stat = Read(root, dir + "/memory.stat")) {
    used -= std::min(used, ValueOf(*stat, cache_field).value_or(0));
  }
  return std::max<std::int64_t>(*limit - used, 0);
}

// Where the hierarchies are mounted: the unified one at /sys/fs/cgroup, or
// at /sys/fs/cgroup/unified beside the first version's controllers.
std::string UnifiedMount(const Root& root) {
  return Exists(root("/sys/fs/cgroup/cgroup.controllers")) ? "/sys/fs/cgroup"
                                                           : "/sys/fs/cgroup/unified";
}

}  // namespace

std::optional<std::int64_t> ValueOf(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::vector<std::string_view> fields = text::Fields(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (fields.size() >= 2 && fields[0] == name) return text::Count(fields[1]);
  }
  return std::nullopt;
}

std::optional<std::int64_t> AvailableMemory(const Root& root) {
  std::optional<std::int64_t> least;
  const auto keep = [&](std::optional<std::int64_t> bytes) {
    if (bytes && (!least || *bytes < *least)) least = bytes;
  };
  if (const std::optional<std::string> meminfo = Read(root, "/proc/meminfo")) {
    if (const std::optional<std::int64_t> kib = ValueOf(*meminfo, "MemAvailable:")) {
      keep(*kib * kKiB);
    }
  }
  const std::optional<std::string> table = Read(root, "/proc/self/cgroup");
  if (!table) return least;
  const Groups groups = GroupsOf(*table);
  if (groups.unified) {
    const std::string mount = UnifiedMount(root);
    for (const std::string& group : SelfAndAbove(*groups.unified)) {
      keep(Headroom(root, mount + group, "memory.max", "memory.current", "file"));
    }
  }
  if (groups.memory) {
    for (const std::string& group : SelfAndAbove(*groups.memory)) {
      keep(Headroom(root, "/sys/fs/cgroup/memory" + group, "memory.limit_in_bytes",
                    "memory.usage_in_bytes", "total_cache"));
    }
  }
  return least;
}

std::optional<std::int64_t> OutOfMemoryKills(const Root& root) {
  const std::optional<std::string> vmstat = Read(root, "/proc/vmstat");
  if (!vmstat) return std::nullopt;
  return ValueOf(*vmstat, "oom_kill");
}

}  // namespace mavo::sys
