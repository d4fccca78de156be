#include "sys/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

namespace fs = std::filesystem;

TEST(MakeDirs, MakesEveryMissingParentWithTheMode) {
  testing::FixtureTree base;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string deep = base.dir() + "/a/b/c";
  ASSERT_TRUE(MakeDirs(deep + "/", 0755));
  for (const std::string& dir : {base.dir() + "/a", base.dir() + "/a/b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0755U & ~static_cast<unsigned>(mask)) << dir;
  }
  ASSERT_TRUE(MakeDirs(deep, 0700)) << "an existing directory is fine";
}

TEST(MakeDirs, ReportsWhatStandsInTheWay) {
  testing::FixtureTree base;
  std::ofstream(base.dir() + "/file") << "x";
  auto made = MakeDirs(base.dir() + "/file/sub", 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir " + base.dir() + "/file: not a directory");
  made = MakeDirs("/proc/self/mavo-nowhere/x", 0755);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().message().starts_with("mkdir /proc/self/mavo-nowhere: "))
      << made.error().message();
}

}  // namespace
}  // namespace mavo::sys
