#include "cli/status.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chest/discovery.h"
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
  };
  for (const auto& c : cases) EXPECT_EQ(StatusRecord(c.opened), c.want) << c.want;
}

// A private directory that is removed with whatever file was left in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mavo-status-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = fs::canonical(tmpl).string();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A loop device this test attached, detached again however the test ends.
class LoopGuard {
 public:
  explicit LoopGuard(std::string device) : device_(std::move(device)) {}
  LoopGuard(const LoopGuard&) = delete;
  LoopGuard& operator=(const LoopGuard&) = delete;
  ~LoopGuard() {
    const ProgramResult r = RunProgram({"losetup", "-d", device_});
    EXPECT_EQ(r.exit_code, 0) << "losetup -d " << device_ << ": " << r.err;
  }

 private:
  std::string device_;
};

TEST(Status, ListsAFileAttachedForRealAsNotUnlocked) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  if (RunProgram({"losetup", "--version"}).exit_code != 0) GTEST_SKIP() << "losetup is missing";
  const TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.path() + "/status test.chest";
  { std::ofstream(file) << ""; }
  fs::resize_file(file, 64u << 20);  // sparse

  const ProgramResult attach = RunProgram({"losetup", "--find", "--show", file});
  ASSERT_EQ(attach.exit_code, 0) << attach.err;
  std::string device = attach.out;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  ASSERT_TRUE(device.starts_with("/dev/loop")) << device;
  const LoopGuard guard(device);

  const ProgramResult r = RunProgram({MAVO_CHEST_BINARY, "status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(file + "\n  " + device + " ->  at not mounted\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(chest::Attached(file), std::make_pair(Opened{file, device, "", ""}, true));
}

}  // namespace
}  // namespace mavo::cli
