/*
 * Checks UserRights by creating files and comparing what the kernel allows inside its scope and
 * after it. Both tests need root and are skipped without it. Create turns a refused open into its
 * errno, and Groups reads the supplementary groups so that the lists from before and after can be
 * compared.
 */
#include "sys/user_rights.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/fd.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

using testing::FixtureTree;

constexpr uid_t kUser = testing::kActedFor;

// Creates name in dir; the errno when that fails, else 0.
int Create(const std::string& path) {
  // O_EXCL refuses a file that already exists, so 0 means that this call made it and that its
  // owner shows whose rights were in force.
  const Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  return file.valid() ? 0 : errno;
}

std::vector<gid_t> Groups() {
  // Size 0 only asks for the number of groups; the second call fills the vector, which is then cut
  // to the number returned.
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
  groups.resize(
      static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
  return groups;
}

TEST(UserRights, ChecksFileAccessAsTheUserAndGivesRootsRightsBackAfter) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can take on another user's rights";
  // mkdtemp makes the tree's root with mode 0700; without the chmod to 0755 below, the user could
  // not reach /open either.
  FixtureTree tree;
  ::chmod(tree.dir().c_str(), 0755);
  tree.Dir("/roots");
  ::chmod(tree("/roots").c_str(), 0700);
  tree.Dir("/open");
  ::chmod(tree("/open").c_str(), 0777);
  const std::vector<gid_t> groups = Groups();
  {
    const UserRights rights(testing::ActingForAUser());
    const text::Result<void> taken = rights.Taken();
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(Create(tree("/roots/chest")), EACCES);
    EXPECT_EQ(Create(tree("/open/chest")), 0);
  }
  struct stat st {};
  ASSERT_EQ(::stat(tree("/open/chest").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_gid, kUser);
  // Root's own again.
  EXPECT_EQ(Create(tree("/roots/chest")), 0);
  EXPECT_EQ(Groups(), groups);
}

TEST(UserRights, ChangesNothingWhenTheToolActsForItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights to show they are kept";
  FixtureTree tree;
  // Mode 0700 under another owner lets root in only by its right to override permissions, so a
  // Create that succeeds shows that this right was kept.
  tree.Dir("/roots");
  ::chmod(tree("/roots").c_str(), 0700);
  ::chown(tree("/roots").c_str(), kUser, kUser);
  const UserRights rights(testing::ItselfAs(0, "root", true));
  EXPECT_TRUE(rights.Taken());
  EXPECT_EQ(Create(tree("/roots/chest")), 0);
}

}  // namespace
}  // namespace mavo::sys
