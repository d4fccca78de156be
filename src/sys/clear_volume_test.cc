#include "sys/clear_volume.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "testing/fixture_tree.h"
#include "testing/sysfs_devices.h"

namespace mavo::sys {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ClearVolume, outside the unnamed one.
void PrintTo(const ClearVolume& v, std::ostream* out) {
  *out << "{device \"" << v.device << "\", mount \"" << v.mount << "\", mounts "
       << (v.mounts_read ? "read" : "unread") << "}";
}

namespace {

using testing::AttachedLoop;
using testing::FixtureTree;
using testing::Holder;
using testing::Loop;

struct ClearCase {
  const char* what;
  const char* dm_name;  // nullptr: the holder is no device-mapper device
  const char* mounts;   // nullptr: the mount table cannot be read
  // The mount point expected; "" both for mounted nowhere and for an unreadable table, which
  // mounts_read tells apart.
  const char* mount;
};

TEST(ClearVolumeOn, FindsTheMountPointOfTheFirstMatchingLine) {
  const ClearCase cases[] = {
      {"unlocked, not mounted", "mavo-loop0", "/dev/sda1 / ext4 rw 0 0\n", ""},
      {"by the clear node", "mavo-loop0", "/dev/dm-0 /mnt/a btrfs rw 0 0\n", "/mnt/a"},
      {"by the mapper name", "mavo-loop0", "/dev/mapper/mavo-loop0 /mnt/b btrfs rw 0 0\n",
       "/mnt/b"},
      {"mapper name trimmed", "  mavo-loop0 \t", "/dev/mapper/mavo-loop0 /mnt/b btrfs rw 0 0\n",
       "/mnt/b"},
      {"no mapper name, only the node counts", nullptr,
       "/dev/mapper/mavo-loop0 /mnt/b btrfs rw 0 0\n/dev/dm-0 /mnt/c btrfs rw 0 0\n", "/mnt/c"},
      {"first line wins", "mavo-loop0",
       "/dev/mapper/mavo-loop0 /mnt/first btrfs rw 0 0\n/dev/dm-0 /mnt/second btrfs rw 0 0\n",
       "/mnt/first"},
      {"one-field line skipped", "mavo-loop0", "/dev/dm-0\n/dev/dm-0 /mnt/two btrfs rw 0 0\n",
       "/mnt/two"},
      {"two fields suffice", "mavo-loop0", "/dev/dm-0\t/mnt/t", "/mnt/t"},
      {"no line feed at the end", "mavo-loop0", "x y\n/dev/dm-0 /mnt/last btrfs rw 0 0",
       "/mnt/last"},
      {"first field compared exactly", "mavo-loop0",
       "/dev/dm-00 /mnt/x btrfs rw 0 0\n/dev/dm-0/ /mnt/y btrfs rw 0 0\n", ""},
      {"first field not unescaped", "a b", "/dev/mapper/a\\040b /mnt/z btrfs rw 0 0\n", ""},
      {"mount table unreadable", "mavo-loop0", nullptr, ""},
      {"empty mount table", "mavo-loop0", "", ""},
  };
  for (const ClearCase& c : cases) {
    FixtureTree tree;
    AttachedLoop(tree, "loop0", "/a.chest");
    Loop(tree, "dm-0");
    tree.Link("/sys/devices/virtual/block/loop0/holders/dm-0", "../../dm-0");
    if (c.dm_name != nullptr) {
      tree.File("/sys/devices/virtual/block/dm-0/dm/name", std::string(c.dm_name) + "\n");
    }
    if (c.mounts != nullptr) tree.File("/proc/self/mounts", c.mounts);
    EXPECT_EQ(
        ClearVolumeOn("loop0", tree.prefix()),
        (ClearVolume{.device = "/dev/dm-0", .mount = c.mount, .mounts_read = c.mounts != nullptr}))
        << c.what;
  }
}

TEST(ClearVolumeOn, UsesOnlyTheHolderWhoseNameSortsFirst) {
  FixtureTree tree;
  AttachedLoop(tree, "loop0", "/a.chest");
  Holder(tree, "loop0", "dm-3", "second");
  Holder(tree, "loop0", "dm-10", "first");
  tree.File("/proc/self/mounts",
            "/dev/mapper/second /mnt/second btrfs rw 0 0\n"
            "/dev/mapper/first /mnt/first btrfs rw 0 0\n");
  EXPECT_EQ(ClearVolumeOn("loop0", tree.prefix()),
            (ClearVolume{.device = "/dev/dm-10", .mount = "/mnt/first", .mounts_read = true}));
}

TEST(ClearVolumeOn, IsEmptyForALoopDeviceThatDoesNotExist) {
  FixtureTree tree;
  tree.File("/proc/self/mounts", "/dev/dm-0 /mnt btrfs rw 0 0\n");
  EXPECT_EQ(ClearVolumeOn("loop7", tree.prefix()), ClearVolume{});
}

}  // namespace
}  // namespace mavo::sys
