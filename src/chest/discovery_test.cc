/*
 * Checks how attached chests are listed and looked up, against a made-up /sys and /proc in a
 * temporary tree instead of the machine's own. Each test lays out loop devices, holders and a
 * mount table, then hands the tree's prefix to the functions and compares the records that come
 * back. The backing file names are plain text in that tree, so a test can name files that exist
 * nowhere. Only the lookup by path also needs real files and a working directory.
 */
#include "chest/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/fixture_tree.h"
#include "testing/sysfs_devices.h"
#include "testing/working_dir.h"

namespace mavo::chest {
namespace {

using testing::AttachedLoop;
using testing::FixtureTree;
using testing::Holder;
using testing::Loop;
using testing::WorkingDir;

// Reduces the records to their loop devices, in the order given, for tests that are about which
// devices are listed and where they stand.
std::vector<std::string> Loops(const std::vector<Opened>& list) {
  std::vector<std::string> loops;
  loops.reserve(list.size());
  for (const Opened& o : list) loops.push_back(o.Loop);
  return loops;
}

// The mount table names the volume /dev/mapper/mavo-loop0 while sysfs calls it dm-0, so the mount
// is found only by way of the device-mapper name; the record keeps /dev/dm-0. The \040 in the
// mount point comes back as a blank. loop1 has no backing file and mmcblk0 is no loop device, so
// neither adds a record.
TEST(Openings, ReadsTheWorkedExampleThroughTheDeviceMapperName) {
  FixtureTree tree;
  AttachedLoop(tree, "loop0", "/home/ann/work.chest");
  Loop(tree, "loop1");
  Loop(tree, "mmcblk0");
  Holder(tree, "loop0", "dm-0", "mavo-loop0");
  tree.File("/proc/self/mounts",
            "sysfs /sys sysfs rw 0 0\n"
            "/dev/mapper/mavo-loop0 /mnt/work\\040files btrfs rw,relatime 0 0\n"
            "tmpfs /run tmpfs rw 0 0\n");

  const std::vector<Opened> list = Openings(tree.prefix());

  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0],
            (Opened{"/home/ann/work.chest", "/dev/loop0", "/dev/dm-0", "/mnt/work files"}));
}

// Text order puts loop10 before loop2, as '1' sorts before '2'; the devices are created in another
// order, so the result cannot come from the order of creation.
TEST(Openings, ListsLoopDevicesInTheOrderOfTheirNamesAsText) {
  FixtureTree tree;
  for (const char* name : {"loop2", "loop10", "loop0", "loop1"}) {
    AttachedLoop(tree, name, std::string("/c/") + name);
  }
  EXPECT_EQ(Loops(Openings(tree.prefix())),
            (std::vector<std::string>{"/dev/loop0", "/dev/loop1", "/dev/loop10", "/dev/loop2"}));
}

// The first check runs before /sys/block has been laid out, the second with two loop devices that
// have no file attached.
TEST(Openings, IsEmptyWithoutAttachedLoopDevicesOrWithoutSysBlock) {
  FixtureTree tree;
  EXPECT_TRUE(Openings(tree.prefix()).empty());
  Loop(tree, "loop0");
  Loop(tree, "loop1");
  EXPECT_TRUE(Openings(tree.prefix()).empty());
}

// Only the kernel's line end goes: a file name may begin or end in blanks.
// The marker the kernel adds to a removed file's name is taken off and said.
TEST(Listing, TakesTheBackingFileWithoutItsLineEndAndTheDeletedMarker) {
  const struct {
    const char* content;
    const char* path;
    bool removed;
  } cases[] = {
      {"/home/ann/work.chest\n", "/home/ann/work.chest", false},
      {"/home/ann/old.chest (deleted)\n", "/home/ann/old.chest", true},
      {"  /home/ann/spaced.chest \t\n", "  /home/ann/spaced.chest \t", false},
      {"/home/ann/blank.chest \n", "/home/ann/blank.chest ", false},
      {"/home/ann/two.chest\n\n", "/home/ann/two.chest\n", false},
      {"/a.chest (deleted) (deleted)\n", "/a.chest (deleted)", true},  // taken off once
      {"/b.chest  (deleted)", "/b.chest ", true},                      // nothing further trimmed
      {"/c.chest(deleted)\n", "/c.chest(deleted)", false},             // needs the blank
      {" (deleted)\n", "", true},
      {"/ (deleted)\n", "/", true},
      {"", "", false},
      {" \n", " ", false},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    // The file is written byte for byte here, since its line end is part of what is tested. For
    // "/a.chest (deleted) (deleted)\n" first the line end goes, then one marker, which leaves
    // "/a.chest (deleted)" with removed set.
    tree.Dir("/sys/block/loop0/loop");
    tree.File("/sys/block/loop0/loop/backing_file", c.content);
    const std::vector<Listed> list = Listing(tree.prefix());
    // Even an empty name keeps its record: the device is listed as long as its backing file can be
    // read.
    ASSERT_EQ(list.size(), 1u) << c.content;
    EXPECT_EQ(list[0].opened.Path, c.path) << c.content;
    EXPECT_EQ(list[0].removed, c.removed) << c.content;
    EXPECT_EQ(Openings(tree.prefix()), std::vector<Opened>{list[0].opened}) << c.content;
  }
}

// The unreadable device stands between two good ones, so the test also shows that the listing goes
// on after it.
TEST(Openings, SkipsALoopDeviceWhoseBackingFileCannotBeRead) {
  FixtureTree tree;
  AttachedLoop(tree, "loop0", "/a.chest");
  Loop(tree, "loop1");
  tree.Dir("/sys/devices/virtual/block/loop1/loop/backing_file");  // read fails
  AttachedLoop(tree, "loop2", "/b.chest");
  EXPECT_EQ(Loops(Openings(tree.prefix())), (std::vector<std::string>{"/dev/loop0", "/dev/loop2"}));
}

TEST(Openings, LeavesClearAndMountEmptyForAChestThatIsOnlyAttached) {
  FixtureTree tree;
  AttachedLoop(tree, "loop0", "/a.chest");  // no holders directory at all
  AttachedLoop(tree, "loop1", "/b.chest");
  tree.Dir("/sys/devices/virtual/block/loop1/holders");  // an empty one
  // The loop device itself is mounted here, yet Mount stays empty: only a device stacked on the
  // loop device is looked up in the table.
  tree.File("/proc/self/mounts", "/dev/loop0 /mnt/raw ext4 rw 0 0\n");
  EXPECT_EQ(Openings(tree.prefix()), (std::vector<Opened>{{"/a.chest", "/dev/loop0", "", ""},
                                                          {"/b.chest", "/dev/loop1", "", ""}}));
}

TEST(Openings, ListsTheSameFileOnceForEachLoopDevice) {
  FixtureTree tree;
  AttachedLoop(tree, "loop2", "/a.chest");
  AttachedLoop(tree, "loop10", "/a.chest");
  EXPECT_EQ(Loops(Openings(tree.prefix())),
            (std::vector<std::string>{"/dev/loop10", "/dev/loop2"}));
}

// Text first; then any other name of the same file, a symbolic link included.
TEST(Attached, MatchesTheCleanedAbsolutePathOrTheSameFile) {
  FixtureTree tree;
  tree.Dir("/home/ann/a");
  const std::string chest = tree("/home/ann/work.chest");
  tree.File("/home/ann/work.chest", "");
  tree.Link("/home/ann/link.chest", chest);
  AttachedLoop(tree, "loop0", "/home/ann/other.chest");
  AttachedLoop(tree, "loop1", chest);
  Holder(tree, "loop1", "dm-0", "mavo-loop1");
  tree.File("/proc/self/mounts", "/dev/dm-0 /mnt/w btrfs rw 0 0\n");
  // The relative paths below are resolved against this directory, so it must stay in place until
  // the last lookup.
  const WorkingDir cwd(tree("/home/ann"));
  const Opened want{chest, "/dev/loop1", "/dev/dm-0", "/mnt/w"};

  for (const std::string& path :
       {std::string("work.chest"), std::string("./work.chest"), std::string("a/../work.chest"),
        std::string(".//work.chest/"), chest, tree.dir() + "/home//ann/./work.chest",
        std::string("link.chest"), tree("/home/ann/link.chest")}) {
    EXPECT_EQ(Attached(path, tree.prefix()), std::make_pair(want, true)) << path;
  }
  // The first path lacks the tree's directory and so is another name than the one loop1 shows;
  // other.chest, made absolute, gains that directory and so differs from loop0's name. Work.chest
  // differs in case alone.
  for (const std::string& path : {std::string("/home/ann/work.chest"), std::string("other.chest"),
                                  std::string("Work.chest"), std::string("")}) {
    EXPECT_EQ(Attached(path, tree.prefix()), std::make_pair(Opened{}, false)) << path;
  }
  // The tree holds no such file, so the name alone makes the match.
  EXPECT_EQ(Attached("/home/ann/other.chest", tree.prefix()),
            std::make_pair(Opened{"/home/ann/other.chest", "/dev/loop0", "", ""}, true));
}

// loop11 comes first because the listing is sorted as text, although loop9 was attached before it.
TEST(Attached, ReturnsTheFirstListedOfTwoLoopDevices) {
  FixtureTree tree;
  AttachedLoop(tree, "loop9", "/a.chest");
  AttachedLoop(tree, "loop11", "/a.chest");
  EXPECT_EQ(Attached("/a.chest", tree.prefix()).first.Loop, "/dev/loop11");
}

TEST(Attached, NeverMatchesAnEmptyBackingFile) {
  FixtureTree tree;
  AttachedLoop(tree, "loop0", "");
  // Makes sure the device is in the listing, so that the two lookups below fail on the comparison
  // and not for want of a record.
  ASSERT_EQ(Openings(tree.prefix()).size(), 1u);
  EXPECT_FALSE(Attached("", tree.prefix()).second);
  EXPECT_FALSE(Attached("/", tree.prefix()).second);
}

}  // namespace
}  // namespace mavo::chest
