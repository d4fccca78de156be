/*
 * Checks the estimate of a new chest's room three ways: against recorded figures, through the
 * search that turns a room back into a size, and in the message shown before a small chest is
 * made. The last test makes real btrfs filesystems with this machine's mkfs.btrfs, mounts them and
 * compares the kernel's count with the estimate. It needs root and several system programs, and is
 * skipped without them; the others are plain arithmetic and text.
 */
#include "chest/filesystem_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "keepers/deadlines.h"
#include "keepers/system.h"
#include "sys/fd.h"
#include "sys/free_space.h"
#include "sys/interrupts.h"
#include "sys/program_search.h"
#include "sys/spawn.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/this_machine.h"

namespace mavo::chest {
namespace {

using keepers::FilesystemLayout;
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// What the kernel counted free in new filesystems of btrfs-progs 6.2 inside
// chests of these sizes (the chest less LUKS2's 16 MiB), to a tenth of a MiB.
TEST(ExpectedRoom, IsWhatMkfsBtrfsLeavesInAChestOfThatSize) {
  const struct {
    std::int64_t chest_mib;
    FilesystemLayout layout;
    double room_mib;
  } cases[] = {
      {128, FilesystemLayout::kSeparate, 31},     {128, FilesystemLayout::kMixed, 106},
      {256, FilesystemLayout::kSeparate, 159},    {256, FilesystemLayout::kMixed, 234},
      {512, FilesystemLayout::kSeparate, 415},    {716, FilesystemLayout::kSeparate, 613},
      {1024, FilesystemLayout::kSeparate, 890.2},
  };
  // A separate layout at 128 MiB leaves 128 - 16 - 17 - 2 * 32 = 31 MiB. At 1024 MiB a twentieth
  // of the 1008 MiB filesystem, 50.4, exceeds the least chunk of 32, so 1008 - 17 - 100.8 = 890.2
  // remain.
  for (const auto& c : cases) {
    EXPECT_NEAR(static_cast<double>(ExpectedRoom(c.chest_mib * kMiB, c.layout)) / kMiB, c.room_mib,
                1.0)
        << c.chest_mib << " MiB";
  }
  // A size smaller than the header must come out as no room, not as a negative number.
  EXPECT_EQ(ExpectedRoom(0, FilesystemLayout::kSeparate), 0);
}

TEST(SizeForRoom, IsTheSmallestWholeSizeThatLeavesAsMuch) {
  // These are the rooms the mixed layout leaves in chests of 128, 256, 512 and 1024 MiB, each 22
  // MiB less than the chest.
  for (const std::int64_t room : {106 * kMiB, 234 * kMiB, 490 * kMiB, 978 * kMiB}) {
    const std::int64_t size = SizeForRoom(room, FilesystemLayout::kSeparate);
    EXPECT_EQ(size % kMiB, 0) << room;
    EXPECT_GE(ExpectedRoom(size, FilesystemLayout::kSeparate), room) << room;
    // One MiB less must fall short; together with the check above this makes the size the
    // smallest, as room grows with size.
    EXPECT_LT(ExpectedRoom(size - kMiB, FilesystemLayout::kSeparate), room) << room;
  }
  // 203 - 16 - 17 - 64 = 106, so the result fits exactly.
  EXPECT_EQ(SizeForRoom(106 * kMiB, FilesystemLayout::kSeparate), 203 * kMiB);
}

// Said only where the keeper lays a small chest out its own way.
TEST(RoomThrough, SaysWhatASmallChestHoldsThroughAKeeperThatKeepsItsOwnLayout) {
  testing::FakeKeeper chooses;
  testing::FakeKeeper keeps_its_own;
  keeps_its_own.chooses_layout = false;
  const struct {
    const testing::FakeKeeper& keeper;
    std::int64_t size;
    std::optional<std::string> said;
  } cases[] = {
      {keeps_its_own, 128 * kMiB,
       "through the fake a 128 MB chest has room for about 31 MB of books, as the service lays "
       "out its filesystem itself; made as root (sudo mavo-chest make \u2026) it would have about "
       "106 MB, and so would a chest of 203 MB (--size 203M) made this way"},
      {keeps_its_own, 256 * kMiB,
       "through the fake a 256 MB chest has room for about 159 MB of books, as the service lays "
       "out its filesystem itself; made as root (sudo mavo-chest make \u2026) it would have about "
       "234 MB, and so would a chest of 331 MB (--size 331M) made this way"},
      {keeps_its_own, 1024 * kMiB, std::nullopt},
      {chooses, 128 * kMiB, std::nullopt},
  };
  // The 1024 MiB chest gets the separate layout anyway, so there is nothing to say even through a
  // keeper that keeps its own. For 256 MiB, 331 - 16 - 17 - 64 = 234 gives the larger size named.
  for (const auto& c : cases) EXPECT_EQ(RoomThrough(c.keeper, c.size), c.said) << c.size;
}

// The figures above are btrfs-progs 6.2's; this machine's mkfs.btrfs makes
// filesystems of its own, and what the kernel counts free in them must be
// what make says to expect.
TEST(ExpectedRoomOnThisMachine, IsWhatTheKernelCountsInAFilesystemMkfsBtrfsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a filesystem needs root";
  for (const char* tool : {"mkfs.btrfs", "mount", "umount", "losetup"}) {
    if (!sys::FindSystemProgram(tool, testing::ThisMachine()))
      GTEST_SKIP() << tool << " is not installed";
  }
  const sys::Interrupt interrupt;
  keepers::System system(interrupt, testing::ThisMachine(), std::nullopt);
  // 128 and 256 MiB fall under the least metadata chunk, and so does 600: a twentieth of its 584
  // MiB filesystem is 29.2 MiB, below 32.
  for (const std::int64_t chest_mib : {128, 256, 600}) {
    for (const FilesystemLayout layout : {FilesystemLayout::kSeparate, FilesystemLayout::kMixed}) {
      SCOPED_TRACE(std::to_string(chest_mib) + " MiB, " +
                   (layout == FilesystemLayout::kMixed ? "mixed" : "separate"));
      testing::FixtureTree tree;
      const std::string image = tree("/clear.img");
      const std::string dir = tree("/mnt");
      tree.Dir("/mnt");
      {
        // The descriptor is closed at the end of this block, before mkfs.btrfs opens the image.
        // ftruncate only sets the length, so the image takes up next to no disk space at first.
        const sys::Fd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.valid());
        // The clear device of a chest: all of it but LUKS2's header.
        ASSERT_EQ(::ftruncate(file.get(), (chest_mib - 16) * kMiB), 0);
      }
      std::vector<std::string> mkfs = {"-q", "-L", "mavo", "-f"};
      if (layout == FilesystemLayout::kMixed) mkfs.emplace_back("--mixed");
      mkfs.push_back(image);
      const keepers::Ran made =
          system.Run(std::nullopt, "mkfs.btrfs", mkfs, sys::Group::kTool, keepers::kDeviceStep);
      ASSERT_FALSE(made.error) << made.error->message();
      const keepers::Ran mounted = system.Run(std::nullopt, "mount", {"-o", "loop", image, dir},
                                              sys::Group::kTool, keepers::kDeviceStep);
      // Skipping returns from the whole test, so the remaining sizes and layouts are not tried
      // either.
      if (mounted.error) GTEST_SKIP() << "this kernel mounts no btrfs: " << mounted.output;
      // Must be read while the filesystem is mounted; afterwards dir is an ordinary directory and
      // the count would be that of the disk beneath it. The result is checked only after
      // unmounting and detaching, so a failed reading does not end the test with the image still
      // mounted.
      const std::optional<std::int64_t> room = sys::FreeSpace(dir);
      const keepers::Ran unmounted =
          system.Run(std::nullopt, "umount", {dir}, sys::Group::kOwn, keepers::kDeviceStep);
      EXPECT_FALSE(unmounted.error) << unmounted.output;
      testing::DetachAllOf(image);
      ASSERT_TRUE(room);
      // The tolerance is 2 MiB, twice that of the recorded figures, since another mkfs.btrfs may
      // lay things out slightly differently.
      EXPECT_NEAR(static_cast<double>(*room) / kMiB,
                  static_cast<double>(ExpectedRoom(chest_mib * kMiB, layout)) / kMiB, 2.0);
    }
  }
}

}  // namespace
}  // namespace mavo::chest
