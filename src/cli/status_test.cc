#include "cli/status.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chest/discovery.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/run_program.h"

namespace mavo::cli {
namespace {

namespace fs = std::filesystem;
using chest::Opened;
using testing::ProgramResult;
using testing::RunProgram;

TEST(StatusRecord, NamesTheFileThenItsDevicesAndMountPoint) {
  const struct {
    Opened opened;
    const char* want;
  } cases[] = {
      {{"/home/ann/work.chest", "/dev/loop0", "/dev/dm-0", "/mnt/work files"},
       "/home/ann/work.chest\n  /dev/loop0 -> /dev/dm-0 at /mnt/work files\n"},
      {{"/a.chest", "/dev/loop3", "/dev/dm-1", ""},
       "/a.chest\n  /dev/loop3 -> /dev/dm-1 at not mounted\n"},
      {{"/a.chest", "/dev/loop3", "", ""}, "/a.chest\n  /dev/loop3 ->  at not mounted\n"},
      {{"", "/dev/loop3", "", ""}, "\n  /dev/loop3 ->  at not mounted\n"},
      {{"/%s%q", "/dev/loop1", "", "/%d"}, "/%s%q\n  /dev/loop1 ->  at /%d\n"},
      // Names whoever made the file or the mount chose: no line of their own,
      // no escape sequence reaches the terminal; the path line no longer
      // starts with "/", so the completions pass it over.
      {{"/tmp/x\nnothing is open.", "/dev/loop2", "/dev/dm-2", "/mnt/\x1b]0;owned\a"},
       "\"/tmp/x\\nnothing is open.\"\n  /dev/loop2 -> /dev/dm-2 at \"/mnt/\\x1b]0;owned\\a\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusRecord(c.opened), c.want) << c.want;
}

TEST(Status, ListsAFileAttachedForRealAsNotUnlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  if (testing::RealLosetup().empty()) GTEST_SKIP() << "losetup is missing";
  const testing::FixtureTree dir;
  ASSERT_FALSE(dir.dir().empty());
  const std::string file = dir("/status test.chest");
  { std::ofstream(file) << ""; }
  fs::resize_file(file, 64u << 20);  // sparse

  const std::string device = testing::AttachForReal(file);
  ASSERT_TRUE(device.starts_with("/dev/loop")) << device;
  const testing::LoopDevicesReleased release(device);

  const ProgramResult r = RunProgram({MAVO_CHEST_BINARY, "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(file + "\n  " + device + " ->  at not mounted\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(chest::Attached(file), std::make_pair(Opened{file, device, "", ""}, true));
}

}  // namespace
}  // namespace mavo::cli
