#include "cli/room_left.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/fixture_tree.h"

namespace mavo::cli {
namespace {

constexpr std::int64_t kMB = std::int64_t{1} << 20;
constexpr std::int64_t kGB = std::int64_t{1} << 30;

TEST(AlmostFull, IsLessThanATenthOfTheSizeOrLessThan16MBLeft) {
  struct Case {
    std::int64_t free;
    std::int64_t size;
    bool almost;
  };
  const Case cases[] = {
      // A small chest: 16 MB is the line.
      {16 * kMB, 107 * kMB, false},
      {16 * kMB - 1, 107 * kMB, true},
      {0, 107 * kMB, true},
      // A large one: a tenth of it.
      {kGB / 10, kGB, false},
      {kGB / 10 - 1, kGB, true},
      {100 * kGB, 1000 * kGB, false},
      {99 * kGB, 1000 * kGB, true},
      // Nearly empty either way.
      {100 * kMB, 107 * kMB, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlmostFull(c.free, c.size), c.almost) << c.free << " of " << c.size;
  }
}

// The command it names takes the chest back as one word when pasted into a
// shell, and a size that reads back as it is: twice the file, in whole MB.
TEST(AlmostFullWarning, NamesTheGrowToTwiceTheFileAsTheShellReadsItBack) {
  struct Case {
    std::string path;
    std::int64_t length;
    std::int64_t free;
    std::string said;
  };
  const Case cases[] = {
      {"/home/ann/books.chest", 128 * kMB, 9 * kMB + kMB / 2,
       "/home/ann/books.chest has room for only 9.5 MB more; once it is closed, this makes it "
       "larger: mavo-chest grow /home/ann/books.chest --size 256M"},
      {"/home/ann/my books.chest", 3 * kGB, 200 * kMB,
       "/home/ann/my books.chest has room for only 200 MB more; once it is closed, this makes "
       "it larger: mavo-chest grow '/home/ann/my books.chest' --size 6G"},
      {"/srv/odd.chest", 200000000, kMB,
       "/srv/odd.chest has room for only 1 MB more; once it is closed, this makes it larger: "
       "mavo-chest grow /srv/odd.chest --size 382M"},
      {"/tmp/a\nb.chest", 128 * kMB, 0,
       "\"/tmp/a\\nb.chest\" has room for only 0 bytes more; once it is closed, this makes it "
       "larger: mavo-chest grow $'/tmp/a\\nb.chest' --size 256M"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlmostFullWarning(c.path, c.length, c.free), c.said) << c.path;
  }
}

// A small filesystem of its own (tmpfs) stands in for a chest's: filled
// past the line, it gets the warning; with room to spare, none; and where
// nothing can be counted, none either.
TEST(RoomWarning, CountsTheFilesystemMountedWhereTheChestIsOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts a file system";
  testing::FixtureTree tree;
  tree.File("/books.chest", std::string(4096, 'c'));
  tree.Dir("/mnt/mavo");
  const std::string mount = tree("/mnt/mavo");
  if (::mount("tmpfs", mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=40m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string chest = tree("/books.chest");

  EXPECT_EQ(RoomWarning(chest, "/mnt/mavo", tree.prefix()), std::nullopt);
  std::ofstream(mount + "/ledger") << std::string(30 * kMB, 'x');
  const std::optional<std::string> warning = RoomWarning(chest, "/mnt/mavo", tree.prefix());
  ::umount2(mount.c_str(), MNT_DETACH);

  ASSERT_TRUE(warning.has_value());
  EXPECT_TRUE(warning->starts_with(chest + " has room for only 10 MB more;")) << *warning;
  EXPECT_TRUE(warning->ends_with("--size 1M")) << *warning;
  EXPECT_EQ(RoomWarning(chest, "/nowhere", tree.prefix()), std::nullopt);
  EXPECT_EQ(RoomWarning(tree("/none.chest"), "/mnt/mavo", tree.prefix()), std::nullopt);
}

}  // namespace
}  // namespace mavo::cli
