/*
 * Runs TempDir against the real file system: each test points TMPDIR somewhere with a ScopedEnv,
 * calls Create and looks at the path or the error that comes back. Where removal matters, the
 * TempDir lives in an inner block and only its path string is kept outside, so the check after the
 * block sees what the destructor left.
 */
#include "sys/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"

namespace mavo::sys {
namespace {

namespace fs = std::filesystem;
using testing::FixtureTree;
using testing::ScopedEnv;

TEST(TempDir, MakesAPrivateDirectoryUnderTmpdirAndRemovesIt) {
  FixtureTree parent;
  ScopedEnv tmpdir("TMPDIR", parent.dir());
  std::string path;
  {
    auto dir = TempDir::Create("mavo-chest-");
    ASSERT_TRUE(dir) << dir.error().message();
    path = dir->path();
    const std::string name = fs::path(path).filename();
    EXPECT_EQ(fs::path(path).parent_path(), parent.dir());
    ASSERT_TRUE(name.starts_with("mavo-chest-"));
    // The prefix is 11 characters long, so mavo-chest-123 leaves 123. The test for empty is needed
    // because find_first_not_of gives npos on an empty string too.
    const std::string digits = name.substr(11);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700U);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, FallsBackOnTmpWhenTmpdirIsEmptyOrUnset) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv tmpdir("TMPDIR", value);
    auto dir = TempDir::Create("mavo-chest-");
    ASSERT_TRUE(dir) << dir.error().message();
    EXPECT_EQ(fs::path(dir->path()).parent_path(), "/tmp");
  }
}

TEST(TempDir, NeverHandsOutADirectoryThatExisted) {
  FixtureTree parent;
  // With this trailing slash, simply joining parent, slash and name would give a double slash,
  // which the find below would catch.
  ScopedEnv tmpdir("TMPDIR", parent.dir() + "/");
  std::set<std::string> seen;
  // Keeps the directories alive through the loop: one removed early would free its name, and a
  // later draw could rightly repeat it.
  std::vector<TempDir> dirs;
  for (int i = 0; i < 50; ++i) {
    auto dir = TempDir::Create("x");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(seen.insert(dir->path()).second) << dir->path();
    EXPECT_EQ(dir->path().find("//"), std::string::npos);
    dirs.push_back(std::move(*dir));
  }
}

TEST(TempDir, LeavesADirectoryThatIsNotEmptyAlone) {
  FixtureTree parent;
  ScopedEnv tmpdir("TMPDIR", parent.dir());
  std::string path;
  {
    auto dir = TempDir::Create("mavo-chest-");
    ASSERT_TRUE(dir);
    path = dir->path();
    // The temporary stream closes at the end of this statement, so the file is there before dir
    // goes and its rmdir meets a directory with an entry.
    std::ofstream(path + "/kept") << "x";
  }
  EXPECT_TRUE(fs::exists(path + "/kept"));
}

TEST(TempDir, ReportsAParentThatIsNotThere) {
  ScopedEnv tmpdir("TMPDIR", "/nonexistent/dir");
  auto dir = TempDir::Create("mavo-chest-");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with("mkdir /nonexistent/dir/mavo-chest-"));
  EXPECT_TRUE(dir.error().message().ends_with(": no such file or directory"));
}

}  // namespace
}  // namespace mavo::sys
