// Both keepers take the three steps of an open read-only when the chest is
// opened read-only, and as ever otherwise: the loop device, the unlocked
// volume and the mount.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keepers/desktop.h"
#include "keepers/superuser.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"

namespace mavo::keepers {
namespace {

using testing::FixtureTree;
using testing::RecordingRunner;
using Lines = std::vector<std::string>;

// The three steps of an open through the keeper, with the access given.
void OpenSteps(keeper& keeper, const std::string& file, Access access) {
  EXPECT_TRUE(keeper.Attach(file, access));
  EXPECT_TRUE(keeper.Unlock("/dev/loop0", "s3cret", access));
  EXPECT_TRUE(keeper.Mount("/dev/dm-0", testing::ItselfAs(4747), access));
}

TEST(ReadOnly, EachKeeperAttachesUnlocksAndMountsReadOnlyForAReadOnlyOpen) {
  FixtureTree kernel;
  const std::string chest = kernel("/home/ann/work.chest");
  kernel.File("/home/ann/work.chest", "");
  kernel.File("/sys/block/loop0/loop/backing_file", chest + "\n");
  kernel.File("/proc/self/mounts", "");
  const struct {
    Access access;
    Lines superuser;
    Lines desktop;
  } cases[] = {
      {Access::kReadOnly,
       {"losetup --find --show --read-only " + chest,
        "cryptsetup open --readonly --key-file - /dev/loop0 mavo-loop0",
        // Read-only, and without replaying a log the filesystem may hold.
        "mount -o nosuid,nodev,ro,rescue=nologreplay /dev/dm-0 /run/media/4747/mavo"},
       {"udisksctl loop-setup --read-only -f " + chest + " --no-user-interaction",
        "udisksctl unlock -b /dev/loop0 --key-file /dev/stdin --read-only --no-user-interaction",
        "udisksctl mount -b /dev/dm-0 -o ro --no-user-interaction"}},
      {Access::kReadWrite,
       {"losetup --find --show " + chest, "cryptsetup open --key-file - /dev/loop0 mavo-loop0",
        "mount -o nosuid,nodev /dev/dm-0 /run/media/4747/mavo"},
       {"udisksctl loop-setup -f " + chest + " --no-user-interaction",
        "udisksctl unlock -b /dev/loop0 --key-file /dev/stdin --no-user-interaction",
        "udisksctl mount -b /dev/dm-0 --no-user-interaction"}},
  };
  for (const auto& c : cases) {
    const bool ro = c.access == Access::kReadOnly;
    {
      RecordingRunner runner;
      runner.Succeed("/dev/loop0");
      superuser keeper(runner, kernel.prefix());
      OpenSteps(keeper, chest, c.access);
      EXPECT_EQ(runner.Lines(), c.superuser) << (ro ? "read-only" : "read-write");
      ASSERT_EQ(runner.calls.size(), 3U);
      // The passphrase still goes on standard input alone.
      EXPECT_EQ(runner.calls[1].input, "s3cret");
    }
    {
      RecordingRunner runner;
      runner.Succeed("Mapped file " + chest + " as /dev/loop0.");
      runner.Succeed("Unlocked /dev/loop0 as /dev/dm-0.");
      runner.Succeed("Mounted /dev/dm-0 at /media/ann/mavo");
      desktop keeper(runner, kernel.prefix());
      OpenSteps(keeper, chest, c.access);
      EXPECT_EQ(runner.Lines(), c.desktop) << (ro ? "read-only" : "read-write");
      ASSERT_EQ(runner.calls.size(), 3U);
      EXPECT_EQ(runner.calls[1].input, "s3cret");
    }
  }
}

}  // namespace
}  // namespace mavo::keepers
