#include "sys/device_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

TEST(DeviceState, IsReadOnlyOnlyWhereTheKernelSaysOne) {
  testing::FixtureTree kernel;
  kernel.File("/sys/block/loop0/ro", "1\n");
  kernel.File("/sys/block/loop1/ro", "0\n");
  kernel.File("/sys/block/loop2/ro", "");
  const std::pair<const char*, bool> cases[] = {
      {"loop0", true}, {"loop1", false}, {"loop2", false}, {"loop3", false}};
  for (const auto& [device, ro] : cases) {
    EXPECT_EQ(IsReadOnly(device, kernel.prefix()), ro) << device;
  }
}

// The stat file's third field counts sectors of 512 bytes read.
TEST(DeviceState, CountsTheBytesReadInSectorsOf512) {
  testing::FixtureTree kernel;
  kernel.File("/sys/block/dm-0/stat",
              "     124        0     5232      192        0        0        0        0        0  "
              "    116      192        0        0        0        0        0        0\n");
  kernel.File("/sys/block/dm-1/stat", "1 0\n");
  kernel.File("/sys/block/dm-2/stat", "1 0 x 3\n");
  kernel.File("/sys/block/dm-3/stat", "1 0 99999999999999999999 3\n");
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {{"dm-0", 5232 * 512},
                                                                       {"dm-1", std::nullopt},
                                                                       {"dm-2", std::nullopt},
                                                                       {"dm-3", std::nullopt},
                                                                       {"dm-4", std::nullopt}};
  for (const auto& [device, bytes] : cases) {
    EXPECT_EQ(BytesRead(device, kernel.prefix()), bytes) << device;
  }
}

}  // namespace
}  // namespace mavo::sys
