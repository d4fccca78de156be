#include "sys/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sys/files.h"
#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

namespace fs = std::filesystem;

TEST(MakeDirs, MakesEveryMissingParentWithTheMode) {
  testing::FixtureTree base;
  // The umask can only be read by setting it, so it is put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const std::string deep = base.dir() + "/a/b/c";
  // The trailing slash leaves nothing behind it to walk, so c is still the last directory.
  ASSERT_TRUE(MakeDirs(deep + "/", 0755));
  for (const std::string& dir : {base.dir() + "/a", base.dir() + "/a/b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    // With a umask of 022 the mode stays 0755; with 077 it becomes 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755U & ~static_cast<unsigned>(mask)) << dir;
  }
  // The mode applies only to directories the walk has to make, so 0700 changes nothing here.
  const text::Result<Fd> again = MakeDirs(deep, 0700);
  ASSERT_TRUE(again) << "an existing directory is fine";
  // What comes back is the directory itself, held.
  EXPECT_EQ(IdOf(again->get()), IdOf(deep));
}

TEST(MakeDirs, ReportsWhatStandsInTheWay) {
  testing::FixtureTree base;
  std::ofstream(base.dir() + "/file") << "x";
  auto made = MakeDirs(base.dir() + "/file/sub", 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir " + base.dir() + "/file: not a directory");
  made = MakeDirs("relative/path", 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir relative/path: invalid argument");
}

// A link planted where a directory belongs would lead root's mkdir and
// mount elsewhere: the walk stops at it, also at a link to a directory.
TEST(MakeDirs, FollowsNoSymbolicLinkOnTheWay) {
  testing::FixtureTree base;
  fs::create_directory(base.dir() + "/elsewhere");
  fs::create_directory_symlink(base.dir() + "/elsewhere", base.dir() + "/planted");
  fs::create_symlink(base.dir() + "/nowhere", base.dir() + "/dangling");
  for (const std::string link : {"planted", "dangling"}) {
    const auto made = MakeDirs(base.dir() + "/" + link + "/mavo", 0755);
    ASSERT_FALSE(made) << link;
    // O_NOFOLLOW with O_DIRECTORY fails with ENOTDIR even at a dangling link; ENOENT would have
    // set off a mkdirat.
    EXPECT_EQ(made.error().message(), "mkdir " + base.dir() + "/" + link + ": not a directory");
  }
  EXPECT_FALSE(MakeDirs(base.dir() + "/planted", 0755)) << "not even as the last element";
  EXPECT_FALSE(fs::exists(base.dir() + "/elsewhere/mavo"));
  EXPECT_FALSE(fs::exists(base.dir() + "/nowhere"));
  // /proc/self is itself a symbolic link, so the walk ends before mavo-nowhere is looked for.
  const auto through_proc = MakeDirs("/proc/self/mavo-nowhere/x", 0755);
  ASSERT_FALSE(through_proc);
  EXPECT_EQ(through_proc.error().message(), "mkdir /proc/self: not a directory");
}

TEST(Expand, ListsEachLevelSortedAndFollowsLinks) {
  testing::FixtureTree tree;
  tree.File("/d/b/x/f", "");
  tree.File("/d/a/x/f", "");
  tree.File("/d/.hidden/x/f", "");
  tree.File("/d/B/x/f", "");
  tree.File("/d/file", "");   // not a directory: nothing below it
  tree.File("/d/c/y/f", "");  // no x
  tree.Link("/d/l", "a");     // followed
  tree.Link("/d/dangling", "nowhere");
  EXPECT_EQ(
      Expand("/d/*/x/f", tree.prefix()),
      (std::vector<std::string>{"/d/.hidden/x/f", "/d/B/x/f", "/d/a/x/f", "/d/b/x/f", "/d/l/x/f"}));
  EXPECT_EQ(Expand("/d/*", tree.prefix()),
            (std::vector<std::string>{"/d/.hidden", "/d/B", "/d/a", "/d/b", "/d/c", "/d/dangling",
                                      "/d/file", "/d/l"}));
  EXPECT_EQ(Expand("/d/*a*", tree.prefix()), (std::vector<std::string>{"/d/a", "/d/dangling"}));
  EXPECT_EQ(Expand("/d/a*/x", tree.prefix()), (std::vector<std::string>{"/d/a/x"}));
  EXPECT_EQ(Expand("/d/file", tree.prefix()), (std::vector<std::string>{"/d/file"}));
  EXPECT_TRUE(Expand("/d/none", tree.prefix()).empty());
  EXPECT_TRUE(Expand("/none/*", tree.prefix()).empty());
  EXPECT_TRUE(Expand("/d/file/*", tree.prefix()).empty());
}

}  // namespace
}  // namespace mavo::sys
