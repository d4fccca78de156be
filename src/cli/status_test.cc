#include "cli/status.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "chest/discovery.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/run_program.h"
#include "testing/sysfs_devices.h"
#include "testing/this_machine.h"

namespace mavo::cli {
namespace {

namespace fs = std::filesystem;
using chest::Opened;
using testing::ProgramResult;
using testing::RunProgram;

TEST(StatusRecord, NamesTheFileThenItsDevicesAndMountPoint) {
  constexpr std::int64_t kRoom = std::int64_t{1536} << 20;
  const struct {
    Opened opened;
    const char* want;
    bool removed = false;
    std::optional<std::int64_t> room = std::nullopt;
  } cases[] = {
      {{"/home/ann/work.chest", "/dev/loop0", "/dev/dm-0", "/mnt/work files"},
       "/home/ann/work.chest\n  /dev/loop0 -> /dev/dm-0 at /mnt/work files\n"},
      {{"/home/ann/work.chest", "/dev/loop0", "/dev/dm-0", "/mnt/work"},
       "/home/ann/work.chest\n  /dev/loop0 -> /dev/dm-0 at /mnt/work, room for 1.5 GB\n",
       false,
       kRoom},
      // Room is only a mounted chest's.
      {{"/a.chest", "/dev/loop3", "/dev/dm-1", ""},
       "/a.chest\n  /dev/loop3 -> /dev/dm-1, not mounted\n",
       false,
       kRoom},
      {{"/a.chest", "/dev/loop3", "", ""}, "/a.chest\n  /dev/loop3, locked\n", false, kRoom},
      {{"", "/dev/loop3", "", ""}, "\n  /dev/loop3, locked\n"},
      {{"/%s%q", "/dev/loop1", "/dev/dm-1", "/%d"}, "/%s%q\n  /dev/loop1 -> /dev/dm-1 at /%d\n"},
      // A file removed while attached: its old name, marked.
      {{"/home/ann/work.chest", "/dev/loop0", "/dev/dm-0", "/run/media/ann/mavo"},
       "/home/ann/work.chest (deleted)\n  /dev/loop0 -> /dev/dm-0 at /run/media/ann/mavo\n",
       true},
      {{"/tmp/\x1b.chest", "/dev/loop4", "", ""},
       "\"/tmp/\\x1b.chest\" (deleted)\n  /dev/loop4, locked\n",
       true},
      // Names whoever made the file or the mount chose: no line of their own,
      // no escape sequence reaches the terminal; the path line no longer
      // starts with "/", so the completions pass it over.
      {{"/tmp/x\nnothing is open.", "/dev/loop2", "/dev/dm-2", "/mnt/\x1b]0;owned\a"},
       "\"/tmp/x\\nnothing is open.\"\n  /dev/loop2 -> /dev/dm-2 at \"/mnt/\\x1b]0;owned\\a\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusRecord({c.opened, c.removed}, c.room), c.want) << c.want;
  }
}

// A chest whose loop device the kernel keeps read-only says so in its
// devices' line, in whatever state it is, and shows no room: nothing can be
// written there.
TEST(StatusRecord, MarksAReadOnlyChest) {
  constexpr std::int64_t kRoom = std::int64_t{1536} << 20;
  const std::pair<Opened, const char*> cases[] = {
      {{"/srv/copy.chest", "/dev/loop0", "/dev/dm-0", "/run/media/ann/mavo"},
       "/srv/copy.chest\n  /dev/loop0 -> /dev/dm-0 at /run/media/ann/mavo, read-only\n"},
      {{"/srv/copy.chest", "/dev/loop0", "/dev/dm-0", ""},
       "/srv/copy.chest\n  /dev/loop0 -> /dev/dm-0, not mounted, read-only\n"},
      {{"/srv/copy.chest", "/dev/loop0", "", ""},
       "/srv/copy.chest\n  /dev/loop0, locked, read-only\n"},
  };
  for (const auto& [opened, want] : cases) {
    EXPECT_EQ(StatusRecord({.opened = opened, .removed = false, .read_only = true}, kRoom), want);
  }
}

// The kernel says which loop devices are read-only; status reads it there.
TEST(StatusReport, MarksTheChestsTheKernelKeepsReadOnly) {
  testing::FixtureTree tree;
  testing::AttachedLoop(tree, "loop0", "/srv/copy.chest");
  testing::Holder(tree, "loop0", "dm-0", "mavo-loop0");
  tree.File("/sys/block/loop0/ro", "1\n");
  testing::AttachedLoop(tree, "loop1", "/srv/books.chest");
  testing::Holder(tree, "loop1", "dm-1", "mavo-loop1");
  tree.File("/sys/block/loop1/ro", "0\n");
  tree.File("/proc/self/mounts", "/dev/mapper/mavo-loop0 /run/media/ann/mavo btrfs ro 0 0\n");
  EXPECT_EQ(StatusReport(testing::ItselfAs(::geteuid()), tree.prefix()),
            "/srv/copy.chest\n  /dev/loop0 -> /dev/dm-0 at /run/media/ann/mavo, read-only\n"
            "/srv/books.chest\n  /dev/loop1 -> /dev/dm-1, not mounted\n");
}

// The whole way from the kernel's files to the listing, with names whoever
// made the files and mounts chose: a line feed in a backing file's name or a
// mount point, escape sequences, bytes that are no UTF-8. Each chest still
// takes exactly its two lines, and the only lines that start with "/" are the
// plainly printable paths, which is what the completions take.
TEST(StatusReport, ShowsEveryNameFromTheKernelSoThatNoneForgesALine) {
  testing::FixtureTree tree;
  testing::AttachedLoop(tree, "loop0", "/home/ann/work.chest");
  testing::Holder(tree, "loop0", "dm-0", "mavo-loop0");
  testing::AttachedLoop(tree, "loop1", "/tmp/x\nnothing is open.");
  testing::AttachedLoop(tree, "loop2", "/tmp/y\n/home/ann/work.chest");
  testing::Holder(tree, "loop2", "dm-2", "mavo-loop2");
  testing::AttachedLoop(tree, "loop3", "/tmp/\x1b[2J\xff\xc2\x9b.chest");
  testing::Holder(tree, "loop3", "dm-3", "mavo-loop3");
  testing::AttachedLoop(tree, "loop4", "/home/zo\u00eb/my b\u00fccher.chest");
  // A disk image and a package's squashfs: loop devices, but no chests.
  tree.File("/images/disk.img", std::string(4096, '\0'));
  testing::AttachedLoop(tree, "loop5", tree("/images/disk.img"));
  tree.File("/images/app.snap", "hsqs" + std::string(4092, '\0'));
  testing::AttachedLoop(tree, "loop6", tree("/images/app.snap"));
  tree.File("/proc/self/mounts",
            "/dev/mapper/mavo-loop0 /mnt/work\\040files btrfs rw 0 0\n"
            "/dev/mapper/mavo-loop2 /mnt/\x1b]0;owned\a btrfs rw 0 0\n"
            "/dev/mapper/mavo-loop3 /mnt/a\\012/etc btrfs rw 0 0\n");

  EXPECT_EQ(StatusReport(testing::ItselfAs(0, "root", true), tree.prefix()),
            "/home/ann/work.chest\n"
            "  /dev/loop0 -> /dev/dm-0 at /mnt/work files\n"
            R"("/tmp/x\nnothing is open.")"
            "\n"
            "  /dev/loop1, locked\n"
            R"("/tmp/y\n/home/ann/work.chest")"
            "\n"
            R"(  /dev/loop2 -> /dev/dm-2 at "/mnt/\x1b]0;owned\a")"
            "\n"
            R"("/tmp/\x1b[2J\xff\u009b.chest")"
            "\n"
            R"(  /dev/loop3 -> /dev/dm-3 at "/mnt/a\n/etc")"
            "\n"
            "/home/zo\u00eb/my b\u00fccher.chest\n"
            "  /dev/loop4, locked\n"
            "2 other loop devices hold no chest.\n");
}

// A file removed while attached stays listed under its old name, marked,
// even where that name now leads to a file with no LUKS volume in it. A
// mounted chest's line ends with its room where its mount point can be looked
// at; the figure is the test file system's own, which anyone may change.
TEST(StatusReport, MarksARemovedFileAndGivesTheRoomWhereTheMountPointIsThere) {
  testing::FixtureTree tree;
  tree.File("/images/disk.img", std::string(4096, '\0'));
  testing::AttachedLoop(tree, "loop0", tree("/images/disk.img") + " (deleted)");
  testing::AttachedLoop(tree, "loop1", "/home/ann/old.chest (deleted)");
  testing::Holder(tree, "loop1", "dm-1", "mavo-loop1");
  testing::AttachedLoop(tree, "loop2", "/home/ann/work.chest");
  testing::Holder(tree, "loop2", "dm-2", "mavo-loop2");
  tree.Dir("/run/media/ann/work");
  tree.File("/proc/self/mounts",
            "/dev/mapper/mavo-loop1 /run/media/ann/old btrfs rw 0 0\n"
            "/dev/mapper/mavo-loop2 /run/media/ann/work btrfs rw 0 0\n");

  static const std::regex kRoom(", room for [0-9]+(\\.[0-9])? (bytes?|[KMGT]B)\n");
  EXPECT_EQ(
      std::regex_replace(StatusReport(testing::ItselfAs(0, "root", true), tree.prefix()), kRoom,
                         ", room for N\n"),
      tree("/images/disk.img") + " (deleted)\n  /dev/loop0, locked\n" +
          "/home/ann/old.chest (deleted)\n  /dev/loop1 -> /dev/dm-1 at /run/media/ann/old\n"
          "/home/ann/work.chest\n  /dev/loop2 -> /dev/dm-2 at /run/media/ann/work, room for N\n");
}

TEST(StatusReport, SaysNothingIsOpenWhenTheKernelShowsNoChest) {
  testing::FixtureTree tree;
  testing::Loop(tree, "loop0");
  EXPECT_EQ(StatusReport(testing::ItselfAs(0, "root", true), tree.prefix()), "nothing is open.\n");
}

TEST(Status, ListsAFileAttachedForRealAsNotUnlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  if (testing::RealLosetup().empty()) GTEST_SKIP() << "losetup is missing";
  const testing::FixtureTree dir;
  ASSERT_FALSE(dir.dir().empty());
  const std::string file = dir("/status test.chest");
  { std::ofstream(file) << std::string("LUKS\xba\xbe", 6); }
  fs::resize_file(file, 64u << 20);  // sparse

  const std::string device = testing::AttachForReal(file);
  ASSERT_TRUE(device.starts_with("/dev/loop")) << device;
  const testing::LoopDevicesReleased release(device);

  const ProgramResult r = RunProgram({MAVO_CHEST_BINARY, "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(file + "\n  " + device + ", locked\n"), std::string::npos) << r.out;
  EXPECT_EQ(chest::Attached(file, testing::ThisMachine()),
            std::make_pair(Opened{file, device, "", ""}, true));
}

}  // namespace
}  // namespace mavo::cli
