#include "sys/root_only.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"

namespace mavo::sys {
namespace {

constexpr uid_t kSomeone = 54321;

// A tree in which each case sets up one directory, "bin", below a parent
// whose owner and mode the case chooses; the tree itself is root's, 0700.
TEST(OnlyRootMayChange, TakesADirectoryOnlyWhenNoOneButRootCanChangeItOrAnythingAbove) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make directories for someone else";
  struct Case {
    std::string what;
    uid_t parent_owner;
    mode_t parent_mode;
    uid_t owner;
    mode_t mode;
    bool roots;
  };
  const std::vector<Case> cases = {
      {"root's all the way", 0, 0755, 0, 0755, true},
      {"others may write it", 0, 0755, 0, 0757, false},
      {"its group may write it", 0, 0755, 0, 0775, false},
      {"someone else owns it", 0, 0755, kSomeone, 0755, false},
      {"in someone else's directory", kSomeone, 0755, 0, 0755, false},
      {"in a directory everyone may write", 0, 0777, 0, 0755, false},
      {"in a sticky directory everyone may write", 0, 01777, 0, 0755, true},
      {"sticky itself, everyone may write it", 0, 0755, 0, 01777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FixtureTree tree;
    tree.Dir("/parent/bin");
    ASSERT_EQ(::chown(tree("/parent").c_str(), c.parent_owner, 0), 0);
    ASSERT_EQ(::chmod(tree("/parent").c_str(), c.parent_mode), 0);
    ASSERT_EQ(::chown(tree("/parent/bin").c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(tree("/parent/bin").c_str(), c.mode), 0);
    EXPECT_EQ(OnlyRootMayChange(tree("/parent/bin")), c.roots);
    EXPECT_EQ(OnlyRootMayChange(tree("/parent/bin/")), c.roots);
  }
}

// A link counts both where it lies, which decides who may point it
// elsewhere, and where it leads.
TEST(OnlyRootMayChange, FollowsALinkOnlyFromAndToDirectoriesThatAreRootsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make directories for someone else";
  testing::FixtureTree tree;
  tree.Dir("/safe/bin");
  tree.Dir("/open/bin");
  ::chmod(tree("/safe").c_str(), 0755);
  ::chmod(tree("/open").c_str(), 0777);
  ASSERT_EQ(::symlink("bin", tree("/safe/link").c_str()), 0);
  ASSERT_EQ(::symlink("../safe/bin", tree("/open/link").c_str()), 0);
  ASSERT_EQ(::symlink("../open/bin", tree("/safe/to-open").c_str()), 0);

  EXPECT_TRUE(OnlyRootMayChange(tree("/safe/link")));
  EXPECT_FALSE(OnlyRootMayChange(tree("/open/link")));     // anyone may repoint it
  EXPECT_FALSE(OnlyRootMayChange(tree("/safe/to-open")));  // leads where anyone writes
  EXPECT_FALSE(OnlyRootMayChange(tree("/open/link/..")));  // written through an open one
}

TEST(OnlyRootMayChange, CountsNoRelativeOrMissingDirectoryAsRoots) {
  for (const char* dir : {"", ".", "bin", "./bin", "/nonexistent/bin"}) {
    EXPECT_FALSE(OnlyRootMayChange(dir)) << '"' << dir << '"';
  }
}

}  // namespace
}  // namespace mavo::sys
