#include "sys/btrfs_space.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

// A mounted btrfs as sysfs shows it: its UUID, the devices it is on, and the
// bytes each kind of space keeps on them.
void Btrfs(testing::FixtureTree& kernel, const std::string& uuid, const std::string& device,
           const std::vector<std::pair<std::string, std::string>>& used) {
  const std::string fs = "/sys/fs/btrfs/" + uuid;
  kernel.Link(fs + "/devices/" + device, "../../../../devices/virtual/block/" + device);
  for (const auto& [kind, bytes] : used) {
    std::string file = fs;
    file += "/allocation/";
    file += kind;
    file += "/disk_used";
    kernel.File(file, bytes);
  }
}

TEST(BtrfsSpace, CountsWhatTheFilesystemOnTheDeviceKeepsOnDisk) {
  testing::FixtureTree kernel;
  kernel.Dir("/sys/fs/btrfs/features");
  Btrfs(kernel, "238efb49-67fe-42f3-8d08-9fe6badc341d", "dm-0",
        {{"data", "65536\n"}, {"metadata", "262144\n"}, {"system", "32768\n"}});
  // Data and metadata sharing their space, in a small chest made as root.
  Btrfs(kernel, "4e8865b9-f6f2-4940-90bb-005b447e391f", "dm-1",
        {{"mixed", "1048576\n"}, {"system", "16384\n"}});
  // A kind whose figure cannot be read counts for nothing.
  Btrfs(kernel, "5a1c0e7d-0000-4000-8000-000000000000", "dm-2",
        {{"data", "4096\n"}, {"metadata", "lots\n"}});
  Btrfs(kernel, "6b2d1f8e-0000-4000-8000-000000000000", "dm-3", {{"data", "x\n"}});
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {{"dm-0", 360448},
                                                                       {"dm-1", 1064960},
                                                                       {"dm-2", 4096},
                                                                       {"dm-3", std::nullopt},
                                                                       {"dm-9", std::nullopt}};
  for (const auto& [device, used] : cases) {
    EXPECT_EQ(DiskUsed(device, kernel.prefix()), used) << device;
  }
}

}  // namespace
}  // namespace mavo::sys
