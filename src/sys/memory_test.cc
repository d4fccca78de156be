/*
 * Small trees of made-up /proc and /sys/fs/cgroup files are laid out, and AvailableMemory and
 * OwnGroupOutOfMemoryKills read them through the tree's prefix, so the results don't depend on the
 * machine running the tests. Weigh runs the tables for the first function; the last test loops
 * over its own. The group paths inside kUnified and kFirst must agree with the directories in kBox
 * and kFirstBox, or the readers would look where no file was laid.
 */
#include "sys/memory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

// Test sizes are whole MiB, so they convert exactly both to meminfo's kB and to the bytes of the
// group files.
constexpr std::int64_t kMiB = std::int64_t{1024} * 1024;

// The figure is turned into kB as meminfo gives it: 450 becomes 460800 kB, which AvailableMemory
// multiplies back to 450 MiB. MemFree is there with another value, so that reading the wrong line
// would show in the result.
std::string MemInfo(int available_mib, std::optional<int> swap_free_mib = std::nullopt) {
  std::string text = "MemTotal:         524288 kB\nMemFree:           10000 kB\nMemAvailable:   ";
  text += std::to_string(std::int64_t{available_mib} * 1024);
  text += " kB\nBuffers:            1000 kB\n";
  // Without a value there is no SwapFree line at all, which is an unknown figure and not a zero;
  // both must end in no room beyond memory.
  if (swap_free_mib) {
    text += "SwapTotal:      2097152 kB\nSwapFree:       ";
    text += std::to_string(std::int64_t{*swap_free_mib} * 1024) + " kB\n";
  }
  return text;
}

// Group files hold plain bytes and end in a newline, which has to be trimmed before the number is
// read.
std::string Mib(std::int64_t n) { return std::to_string(n * kMiB) + "\n"; }

// Sets both figures. Cases where nothing can be known expect {} instead, since an empty figure
// doesn't compare equal to 0.
MemoryRoom Room(std::int64_t memory_mib, std::int64_t with_swap_mib) {
  return {memory_mib * kMiB, with_swap_mib * kMiB};
}

// The keys of files are absolute paths as the kernel has them. A path left out is a file that
// can't be read, which several cases rely on.
struct Case {
  const char* what;
  std::map<std::string, std::string> files;
  MemoryRoom want;
};

void Weigh(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The tree is made anew for each case, so that no file of one case is seen by the next.
    testing::FixtureTree kernel;
    for (const auto& [path, content] : c.files) kernel.File(path, content);
    EXPECT_EQ(AvailableMemory(kernel.prefix()), c.want) << c.what;
  }
}

// Number 0 with an empty controller list marks the unified hierarchy; the path after it is the one
// kBox spells out under the mount.
const std::string kUnified = "0::/system.slice/box.service\n";
// Only the second line names memory, and beside hugetlb, so it is found only when the controller
// list is split at its comma.
const std::string kFirst = "5:cpu,cpuacct:/\n4:memory,hugetlb:/box\n1:name=systemd:/box\n";
// Whether this file exists decides the mount: with it /sys/fs/cgroup, without it
// /sys/fs/cgroup/unified. Its content is not looked at.
const std::string kControllers = "/sys/fs/cgroup/cgroup.controllers";
const std::string kBox = "/sys/fs/cgroup/system.slice/box.service";
const std::string kFirstBox = "/sys/fs/cgroup/memory/box";

// The least of what the kernel and the control groups above the tool leave,
// in either version of the hierarchy; what cannot be read counts for nothing.
TEST(AvailableMemory, IsTheLeastThatTheKernelAndTheToolsControlGroupsLeave) {
  // With the cache given back, the unified group leaves 400 - (150 - 100) = 350 MiB and the
  // first-version one 400 - (120 - 20) = 300. With a tighter parent, the box leaves 900 but
  // system.slice 300 - 100 = 200, which wins. 9223372036854771712 lies above the 2^60 cut-off and
  // so is no limit. Usage of 5000 against a limit of 1000 is clamped to a known 0, unlike the last
  // case, where the figures are dropped before a multiplication that would overflow and nothing is
  // known.
  Weigh({
      {"nothing readable", {}, {}},
      {"the kernel alone", {{"/proc/meminfo", MemInfo(450)}}, Room(450, 450)},
      {"a unified group without a limit",
       {{"/proc/meminfo", MemInfo(450)},
        {"/proc/self/cgroup", kUnified},
        {kControllers, "memory\n"},
        {kBox + "/memory.max", "max\n"},
        {kBox + "/memory.current", "1000\n"}},
       Room(450, 450)},
      {"a unified group's limit, its file cache given back",
       {{"/proc/meminfo", MemInfo(4000)},
        {"/proc/self/cgroup", kUnified},
        {kControllers, "memory\n"},
        {kBox + "/memory.max", Mib(400)},
        {kBox + "/memory.current", Mib(150)},
        {kBox + "/memory.stat",
         "anon 52428800\nfile " + std::to_string(100 * kMiB) + "\nkernel 0\n"}},
       Room(350, 350)},
      {"the tighter limit of a group above",
       {{"/proc/meminfo", MemInfo(4000)},
        {"/proc/self/cgroup", kUnified},
        {kControllers, "memory\n"},
        {kBox + "/memory.max", Mib(900)},
        {kBox + "/memory.current", "0\n"},
        {"/sys/fs/cgroup/system.slice/memory.max", Mib(300)},
        {"/sys/fs/cgroup/system.slice/memory.current", Mib(100)}},
       Room(200, 200)},
      {"the unified hierarchy beside the first version's controllers",
       {{"/proc/self/cgroup", kUnified},
        {"/sys/fs/cgroup/unified/system.slice/box.service/memory.max", Mib(64)},
        {"/sys/fs/cgroup/unified/system.slice/box.service/memory.current", "0\n"}},
       Room(64, 64)},
      {"the first version's memory controller",
       {{"/proc/meminfo", MemInfo(4000)},
        {"/proc/self/cgroup", kFirst},
        {kFirstBox + "/memory.limit_in_bytes", Mib(400)},
        {kFirstBox + "/memory.usage_in_bytes", Mib(120)},
        {kFirstBox + "/memory.stat", "cache 1\ntotal_cache " + std::to_string(20 * kMiB) + "\n"}},
       Room(300, 300)},
      {"the first version's word for no limit",
       {{"/proc/meminfo", MemInfo(100)},
        {"/proc/self/cgroup", kFirst},
        {kFirstBox + "/memory.limit_in_bytes", "9223372036854771712\n"},
        {kFirstBox + "/memory.usage_in_bytes", "0\n"}},
       Room(100, 100)},
      {"a group using more than its limit leaves nothing",
       {{"/proc/self/cgroup", kFirst},
        {kFirstBox + "/memory.limit_in_bytes", "1000\n"},
        {kFirstBox + "/memory.usage_in_bytes", "5000\n"}},
       {0, 0}},
      {"a figure past any machine counts for nothing",
       {{"/proc/meminfo", "MemAvailable: 99999999999999999 kB\nSwapFree: 99999999999999999 kB\n"}},
       {}},
  });
}

// Inside a container the top group the tool can see is the container's own,
// and its limit is the container's; on a host the top sets none.
TEST(AvailableMemory, CountsTheTopGroupItSeesWhereverTheTopIs) {
  // For "0::/" the walk upwards adds no directory but the mount itself, whose files leave 300 -
  // 100 = 200 MiB. Where the host's path is shown, the directories below the mount don't exist in
  // the tree and count for nothing, so the mount again decides. The host cases must keep meminfo's
  // 3000: one top group has no memory.max, and the other's limit is past the cut-off, so its usage
  // of 2000 is never subtracted.
  Weigh({
      {"a container with a namespace of its own: the tool's group is the top",
       {{"/proc/meminfo", MemInfo(3000)},
        {"/proc/self/cgroup", "0::/\n"},
        {kControllers, "cpu memory\n"},
        {"/sys/fs/cgroup/memory.max", Mib(300)},
        {"/sys/fs/cgroup/memory.current", Mib(100)}},
       Room(200, 200)},
      {"a container showing the host's path: its own group mounted at the top",
       {{"/proc/meminfo", MemInfo(3000)},
        {"/proc/self/cgroup", "0::/system.slice/docker-4f2a.scope\n"},
        {kControllers, "cpu memory\n"},
        {"/sys/fs/cgroup/memory.max", Mib(300)},
        {"/sys/fs/cgroup/memory.current", Mib(100)}},
       Room(200, 200)},
      {"a container's group above the tool's own",
       {{"/proc/meminfo", MemInfo(3000)},
        {"/proc/self/cgroup", "0::/init.scope\n"},
        {kControllers, "cpu memory\n"},
        {"/sys/fs/cgroup/init.scope/memory.max", "max\n"},
        {"/sys/fs/cgroup/memory.max", Mib(300)},
        {"/sys/fs/cgroup/memory.current", Mib(100)}},
       Room(200, 200)},
      {"a host's top group, which has no limit file",
       {{"/proc/meminfo", MemInfo(3000)},
        {"/proc/self/cgroup", "0::/user.slice\n"},
        {kControllers, "cpu memory\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/memory.stat", "anon 1\n"}},
       Room(3000, 3000)},
      {"a first-version container: its own group mounted at the top",
       {{"/proc/meminfo", MemInfo(3000)},
        {"/proc/self/cgroup", "4:memory:/docker/4f2a\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", Mib(300)},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Mib(100)}},
       Room(200, 200)},
      {"a first-version host's top group, unlimited",
       {{"/proc/meminfo", MemInfo(3000)},
        {"/proc/self/cgroup", "4:memory:/\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Mib(2000)}},
       Room(3000, 3000)},
  });
}

// Swap gives a process more room, slowly: as much as is free, less where a
// group limits its swap, and never more than a first-version group's limit
// on memory and swap together.
TEST(AvailableMemory, CountsTheSwapAProcessMayUseBesides) {
  const auto unified_box = [](std::map<std::string, std::string> files) {
    // The shared files leave 300 - 100 = 200 MiB of memory and 1024 of free swap. A map's insert
    // keeps entries already there, so a case's own file would win over a shared one with the same
    // path.
    files.insert({{"/proc/meminfo", MemInfo(4000, 1024)},
                  {"/proc/self/cgroup", kUnified},
                  {kControllers, "memory\n"},
                  {kBox + "/memory.max", Mib(300)},
                  {kBox + "/memory.current", Mib(100)}});
    return files;
  };
  // Memory and swap add up: 200 + 1024 = 1224 MiB, or 200 + (100 - 20) = 280 under a swap limit. A
  // swap limit of 0 needs no usage file, as missing usage counts as 0. With a limit on both,
  // memory leaves 400 - (120 - 20) = 300 and the two together 500 - (150 - 20) = 370, which is
  // below 300 + 1024. In the last case the joint limit leaves 400 - 150 = 250, less than the 300
  // of the memory limit, so it lowers the memory figure too.
  Weigh({
      {"free swap on the machine", {{"/proc/meminfo", MemInfo(200, 1024)}}, Room(200, 1224)},
      {"a machine whose swap is full", {{"/proc/meminfo", MemInfo(200, 0)}}, Room(200, 200)},
      {"a group's memory limit, its swap unlimited",
       unified_box({{kBox + "/memory.swap.max", "max\n"}}), Room(200, 1224)},
      {"a group's swap limit",
       unified_box(
           {{kBox + "/memory.swap.max", Mib(100)}, {kBox + "/memory.swap.current", Mib(20)}}),
       Room(200, 280)},
      {"a group allowed no swap", unified_box({{kBox + "/memory.swap.max", "0\n"}}),
       Room(200, 200)},
      {"the swap limit of a group above",
       unified_box({{"/sys/fs/cgroup/system.slice/memory.swap.max", Mib(50)},
                    {"/sys/fs/cgroup/system.slice/memory.swap.current", "0\n"}}),
       Room(200, 250)},
      {"a first-version limit on memory and swap together",
       {{"/proc/meminfo", MemInfo(4000, 1024)},
        {"/proc/self/cgroup", kFirst},
        {kFirstBox + "/memory.limit_in_bytes", Mib(400)},
        {kFirstBox + "/memory.usage_in_bytes", Mib(120)},
        {kFirstBox + "/memory.memsw.limit_in_bytes", Mib(500)},
        {kFirstBox + "/memory.memsw.usage_in_bytes", Mib(150)},
        {kFirstBox + "/memory.stat", "total_cache " + std::to_string(20 * kMiB) + "\n"}},
       Room(300, 370)},
      {"a first-version limit on both that swap in use leaves less of",
       {{"/proc/meminfo", MemInfo(4000, 1024)},
        {"/proc/self/cgroup", kFirst},
        {kFirstBox + "/memory.limit_in_bytes", Mib(400)},
        {kFirstBox + "/memory.usage_in_bytes", Mib(100)},
        {kFirstBox + "/memory.memsw.limit_in_bytes", Mib(400)},
        {kFirstBox + "/memory.memsw.usage_in_bytes", Mib(150)}},
       Room(250, 250)},
  });
}

// Only the tool's own group tells whether one of its programs was killed:
// the machine's count (/proc/vmstat) counts every kill, anywhere.
TEST(OwnGroupOutOfMemoryKills, CountsTheKillsInTheToolsOwnGroupAlone) {
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    // None means the count couldn't be read, which is not the same as 0 kills.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"nothing readable", {}, std::nullopt},
      {"the machine's count alone", {{"/proc/vmstat", "oom_kill 3\n"}}, std::nullopt},
      {"the unified group's events",
       {{"/proc/vmstat", "oom_kill 9\n"},
        {"/proc/self/cgroup", kUnified},
        {kControllers, "memory\n"},
        {kBox + "/memory.events", "low 0\nhigh 0\nmax 4\noom 2\noom_kill 2\noom_group_kill 0\n"},
        {"/sys/fs/cgroup/system.slice/memory.events", "oom_kill 7\n"}},
       2},
      {"a container's top group",
       {{"/proc/self/cgroup", "0::/\n"},
        {kControllers, "memory\n"},
        {"/sys/fs/cgroup/memory.events", "oom 1\noom_kill 1\n"}},
       1},
      {"the first version's memory controller",
       {{"/proc/self/cgroup", kFirst},
        {kFirstBox + "/memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill 5\n"}},
       5},
  };
  // The other counts laid out are decoys: 9 in /proc/vmstat and 7 in the parent group must not
  // replace or join the group's own 2. In the first-version file, oom_kill_disable comes before
  // oom_kill, so a match on the start of the name would give 0 and not 5.
  for (const auto& c : cases) {
    testing::FixtureTree kernel;
    for (const auto& [path, content] : c.files) kernel.File(path, content);
    EXPECT_EQ(OwnGroupOutOfMemoryKills(kernel.prefix()), c.want) << c.what;
  }
}

}  // namespace
}  // namespace mavo::sys
