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

// A limit at or above this sets none: the first version writes its own
// "unlimited" as a number near the top of the 64-bit range, and no machine
// has an exbibyte. Every figure kept is below it, so that two of them add up
// without overflow.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 60;

std::optional<std::string> Read(const Prefix& prefix, const std::string& path) {
  text::Result<std::string> content = ReadFile(prefix(path));
  if (!content) return std::nullopt;
  return std::move(*content);
}

std::optional<std::int64_t> NumberIn(const Prefix& prefix, const std::string& path) {
  const std::optional<std::string> content = Read(prefix, path);
  if (!content) return std::nullopt;
  return text::Count(text::Trim(*content));
}

// A meminfo figure in bytes; none when it is missing or past any machine.
std::optional<std::int64_t> MemInfoBytes(std::string_view meminfo, std::string_view name) {
  const std::optional<std::int64_t> kib = ValueOf(meminfo, name);
  if (!kib || *kib >= kNoLimit / kKiB) return std::nullopt;
  return *kib * kKiB;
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

// The directories of the group at path and of each one above it, the top
// one included, in a hierarchy mounted at mount. The top is the host's on a
// host, where it sets no limit (its files are missing or say none); in a
// container it is the container's own group, whose limit is the container's.
// A container without a namespace of its own shows the host's path for the
// tool's group, which its mount does not hold: then the top counts alone.
std::vector<std::string> SelfAndAbove(const std::string& mount, const std::string& path) {
  std::vector<std::string> dirs;
  std::string group = text::CleanPath("/" + path);
  while (group != "/" && !group.empty()) {
    dirs.push_back(mount + group);
    group = text::Parent(group);
  }
  dirs.push_back(mount);
  return dirs;
}

// The room left under one limit of the group in dir: the limit less what
// its processes use, not counting the file cache (cache_field in
// memory.stat, when given), which the kernel gives back when a process needs
// the memory. None when the group sets no such limit: "max", a file that is
// not there, or the first version's "unlimited".
std::optional<std::int64_t> Headroom(const Prefix& prefix, const std::string& dir,
                                     const char* limit_file, const char* usage_file,
                                     const char* cache_field) {
  const std::optional<std::int64_t> limit = NumberIn(prefix, dir + "/" + limit_file);
  if (!limit || *limit >= kNoLimit) return std::nullopt;
  std::int64_t used = NumberIn(prefix, dir + "/" + usage_file).value_or(0);
  if (cache_field != nullptr) {
    if (const std::optional<std::string> stat = Read(prefix, dir + "/memory.stat")) {
      used -= std::min(used, ValueOf(*stat, cache_field).value_or(0));
    }
  }
  return std::clamp<std::int64_t>(*limit - used, 0, *limit);
}

// Where the hierarchies are mounted: the unified one at /sys/fs/cgroup, or
// at /sys/fs/cgroup/unified beside the first version's controllers.
std::string UnifiedMount(const Prefix& prefix) {
  return Exists(prefix("/sys/fs/cgroup/cgroup.controllers")) ? "/sys/fs/cgroup"
                                                             : "/sys/fs/cgroup/unified";
}
constexpr const char* kFirstVersionMount = "/sys/fs/cgroup/memory";

// The fewest of some figures, each possibly unknown.
class Least {
 public:
  void Keep(std::optional<std::int64_t> bytes) {
    if (bytes && (!least_ || *bytes < *least_)) least_ = bytes;
  }
  [[nodiscard]] const std::optional<std::int64_t>& value() const { return least_; }

 private:
  std::optional<std::int64_t> least_;
};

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

MemoryRoom AvailableMemory(const Prefix& prefix) {
  // What a new process may take: in memory, as little as the tightest of
  // the machine and its groups leaves; in swap, likewise; and where a group
  // limits memory and swap together, no more than that in all.
  Least memory;
  Least swap;
  Least together;
  if (const std::optional<std::string> meminfo = Read(prefix, "/proc/meminfo")) {
    memory.Keep(MemInfoBytes(*meminfo, "MemAvailable:"));
    swap.Keep(MemInfoBytes(*meminfo, "SwapFree:"));
  }
  if (const std::optional<std::string> table = Read(prefix, "/proc/self/cgroup")) {
    const Groups groups = GroupsOf(*table);
    if (groups.unified) {
      for (const std::string& dir : SelfAndAbove(UnifiedMount(prefix), *groups.unified)) {
        memory.Keep(Headroom(prefix, dir, "memory.max", "memory.current", "file"));
        swap.Keep(Headroom(prefix, dir, "memory.swap.max", "memory.swap.current", nullptr));
      }
    }
    if (groups.memory) {
      for (const std::string& dir : SelfAndAbove(kFirstVersionMount, *groups.memory)) {
        memory.Keep(
            Headroom(prefix, dir, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_cache"));
        together.Keep(Headroom(prefix, dir, "memory.memsw.limit_in_bytes",
                               "memory.memsw.usage_in_bytes", "total_cache"));
      }
    }
  }
  MemoryRoom room;
  // Memory a process takes counts against a limit on memory and swap
  // together as well.
  Least in_memory = memory;
  in_memory.Keep(together.value());
  const std::optional<std::int64_t> least = in_memory.value();
  if (!least) return room;
  Least in_all = together;
  in_all.Keep(memory.value().value_or(*least) + swap.value().value_or(0));
  room.memory = least;
  room.with_swap = std::max(*least, in_all.value().value_or(*least));
  return room;
}

std::optional<std::int64_t> OwnGroupOutOfMemoryKills(const Prefix& prefix) {
  const std::optional<std::string> table = Read(prefix, "/proc/self/cgroup");
  if (!table) return std::nullopt;
  const Groups groups = GroupsOf(*table);
  const auto own = [](const std::string& mount, const std::string& path) {
    const std::string group = text::CleanPath("/" + path);
    return group == "/" ? mount : mount + group;
  };
  if (groups.unified) {
    if (const std::optional<std::string> events =
            Read(prefix, own(UnifiedMount(prefix), *groups.unified) + "/memory.events")) {
      return ValueOf(*events, "oom_kill");
    }
  }
  if (groups.memory) {
    if (const std::optional<std::string> control =
            Read(prefix, own(kFirstVersionMount, *groups.memory) + "/memory.oom_control")) {
      return ValueOf(*control, "oom_kill");
    }
  }
  return std::nullopt;
}

}  // namespace mavo::sys
