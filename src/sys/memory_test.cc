/*
 * Checks the memory figures against small made-up /proc and /sys/fs/cgroup trees. Each case maps
 * paths to file contents, which are written into a fixture tree whose root is handed to the
 * readers. A path that a case leaves out is a file that cannot be read, so the gaps are part of
 * what is tested.
 */
#include "sys/memory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

// In bytes, as the control-group files count, while MemInfo writes kB.
constexpr std::int64_t kMiB = std::int64_t{1024} * 1024;

// 450 is written as 460800 kB, which AvailableMemory multiplies by 1024 to reach 450 * kMiB. The
// other lines hold different numbers, so that taking the wrong one shows.
std::string MemInfo(int available_mib) {
  std::string text = "MemTotal:         524288 kB\nMemFree:           10000 kB\nMemAvailable:   ";
  text += std::to_string(std::int64_t{available_mib} * 1024);
  text += " kB\nBuffers:            1000 kB\n";
  return text;
}

// The least of what the kernel and the control groups above the tool leave,
// in either version of the hierarchy; what cannot be read counts for nothing.
TEST(AvailableMemory, IsTheLeastThatTheKernelAndTheToolsControlGroupsLeave) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    // In bytes; nullopt (no figure at all) is distinct from 0 (a figure that leaves no room).
    std::optional<std::int64_t> want;
  };
  // Two levels deep, so the walk upwards looks at box.service and then at system.slice.
  const std::string unified = "0::/system.slice/box.service\n";
  // The memory controller shares its line with another, so the list has to be split at its commas;
  // no line has the form "0::", so the unified hierarchy stays out of it.
  const std::string first = "5:cpu,cpuacct:/\n4:memory,hugetlb:/box\n1:name=systemd:/box\n";
  // Where usage and cache are given, the room is limit - (usage - cache): 400 - (150 - 100) = 350
  // MiB, and 400 - (120 - 20) = 300 MiB with total_cache, not the "cache 1" above it. In the case
  // of the group above, 4000, 900 and 300 - 100 = 200 MiB compete and 200 wins. The case without
  // cgroup.controllers is what sends the reader to /sys/fs/cgroup/unified. 9223372036854771712 is
  // above the 2^60 bound and so sets no limit, and 1000 - 5000 is raised to 0.
  const std::vector<Case> cases = {
      {"nothing readable", {}, std::nullopt},
      {"the kernel alone", {{"/proc/meminfo", MemInfo(450)}}, 450 * kMiB},
      {"a unified group without a limit",
       {{"/proc/meminfo", MemInfo(450)},
        {"/proc/self/cgroup", unified},
        {"/sys/fs/cgroup/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/system.slice/box.service/memory.max", "max\n"},
        {"/sys/fs/cgroup/system.slice/box.service/memory.current", "1000\n"}},
       450 * kMiB},
      {"a unified group's limit, its file cache given back",
       {{"/proc/meminfo", MemInfo(4000)},
        {"/proc/self/cgroup", unified},
        {"/sys/fs/cgroup/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/system.slice/box.service/memory.max", std::to_string(400 * kMiB)},
        {"/sys/fs/cgroup/system.slice/box.service/memory.current", std::to_string(150 * kMiB)},
        {"/sys/fs/cgroup/system.slice/box.service/memory.stat",
         "anon 52428800\nfile " + std::to_string(100 * kMiB) + "\nkernel 0\n"}},
       350 * kMiB},
      {"the tighter limit of a group above",
       {{"/proc/meminfo", MemInfo(4000)},
        {"/proc/self/cgroup", unified},
        {"/sys/fs/cgroup/cgroup.controllers", "memory\n"},
        {"/sys/fs/cgroup/system.slice/box.service/memory.max", std::to_string(900 * kMiB)},
        {"/sys/fs/cgroup/system.slice/box.service/memory.current", "0\n"},
        {"/sys/fs/cgroup/system.slice/memory.max", std::to_string(300 * kMiB)},
        {"/sys/fs/cgroup/system.slice/memory.current", std::to_string(100 * kMiB)}},
       200 * kMiB},
      {"the unified hierarchy beside the first version's controllers",
       {{"/proc/self/cgroup", unified},
        {"/sys/fs/cgroup/unified/system.slice/box.service/memory.max", std::to_string(64 * kMiB)},
        {"/sys/fs/cgroup/unified/system.slice/box.service/memory.current", "0\n"}},
       64 * kMiB},
      {"the first version's memory controller",
       {{"/proc/meminfo", MemInfo(4000)},
        {"/proc/self/cgroup", first},
        {"/sys/fs/cgroup/memory/box/memory.limit_in_bytes", std::to_string(400 * kMiB)},
        {"/sys/fs/cgroup/memory/box/memory.usage_in_bytes", std::to_string(120 * kMiB)},
        {"/sys/fs/cgroup/memory/box/memory.stat",
         "cache 1\ntotal_cache " + std::to_string(20 * kMiB) + "\n"}},
       300 * kMiB},
      {"the first version's word for no limit",
       {{"/proc/meminfo", MemInfo(100)},
        {"/proc/self/cgroup", first},
        {"/sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/box/memory.usage_in_bytes", "0\n"}},
       100 * kMiB},
      {"a group using more than its limit leaves nothing",
       {{"/proc/self/cgroup", first},
        {"/sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1000\n"},
        {"/sys/fs/cgroup/memory/box/memory.usage_in_bytes", "5000\n"}},
       0},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so no file of an earlier one can supply a figure.
    testing::FixtureTree kernel;
    for (const auto& [path, content] : c.files) kernel.File(path, content);
    EXPECT_EQ(AvailableMemory(kernel.root()), c.want) << c.what;
  }
}

TEST(OutOfMemoryKills, CountsTheKernelsKillsWhenItCanReadThem) {
  testing::FixtureTree kernel;
  // Before vmstat exists the answer is none, not a count of 0.
  EXPECT_EQ(OutOfMemoryKills(kernel.root()), std::nullopt);
  // oom_kill_other comes first and begins with the wanted name: only a comparison of the whole
  // field gets past its 9 to the 3.
  kernel.File("/proc/vmstat", "oom_kill_other 9\npgfault 12\noom_kill 3\n");
  EXPECT_EQ(OutOfMemoryKills(kernel.root()), 3);
}

}  // namespace
}  // namespace mavo::sys
