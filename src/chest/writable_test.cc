#include "chest/writable.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/held_chest.h"

namespace mavo::chest {
namespace {

// A file of the tree with a mode and an owner.
std::string Put(testing::FixtureTree& tree, const std::string& name, mode_t mode, uid_t owner) {
  tree.File(name, "LUKS");
  EXPECT_EQ(::chmod(tree(name).c_str(), mode), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(tree(name).c_str(), owner, owner), 0);
  }
  return tree(name);
}

// Which chest files open read-only, for the tool on its own (root or not)
// and, as root, for a user it acts for: root overrides a file's mode, but
// takes a file that no one may write as one it may not write either.
TEST(Writable, TakesAFileTheUserMayReadButNotWriteAsReadOnly) {
  testing::FixtureTree tree;
  ::chmod(tree.dir().c_str(), 0755);
  const uid_t self = ::geteuid();
  const uid_t user = testing::kActedFor;
  const struct {
    std::string name;
    mode_t mode;
    uid_t owner;
    Writable for_itself;
    Writable for_the_user;  // only asked as root
  } cases[] = {
      {"/own.chest", 0600, self, Writable::kYes, Writable::kNotTheFile},
      {"/no-one.chest", 0444, self, Writable::kNotTheFile, Writable::kNotTheFile},
      {"/write-only.chest", 0200, self, Writable::kYes, Writable::kNotTheFile},
      {"/users.chest", 0600, user, self == 0 ? Writable::kYes : Writable::kNotTheFile,
       Writable::kYes},
      {"/users-read.chest", 0400, user, Writable::kNotTheFile, Writable::kNotTheFile},
      {"/others-open.chest", 0666, self, Writable::kYes, Writable::kYes},
  };
  for (const auto& c : cases) {
    if (self != 0 && c.owner != self) continue;
    const std::string path = Put(tree, c.name, c.mode, c.owner);
    const text::Result<Writable> itself = WritableOf(
        testing::HeldChest(path, testing::ItselfAs(self)).get(), testing::ItselfAs(self));
    ASSERT_TRUE(itself) << c.name << ": " << itself.error().message();
    EXPECT_EQ(*itself, c.for_itself) << c.name;
    if (self != 0) continue;
    const text::Result<Writable> for_user = WritableOf(
        testing::HeldChest(path, testing::ActingForAUser()).get(), testing::ActingForAUser());
    ASSERT_TRUE(for_user) << c.name << ": " << for_user.error().message();
    EXPECT_EQ(*for_user, c.for_the_user) << c.name;
  }
}

// A file system mounted read-only (here a read-only bind mount of the
// tree) makes every file on it read-only, root's own too.
TEST(Writable, TakesAFileOnAReadOnlyFileSystemAsReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  testing::FixtureTree tree;
  ::chmod(tree.dir().c_str(), 0755);
  Put(tree, "/real/box.chest", 0600, testing::kActedFor);
  tree.Dir("/ro");
  const std::string real = tree("/real");
  const std::string ro = tree("/ro");
  // A bind mount ignores its type; it is named rather than null, which
  // memcheck takes for a pointer to nothing.
  if (::mount(real.c_str(), ro.c_str(), "none", MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  ASSERT_EQ(::mount("none", ro.c_str(), "none", MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const std::string path = ro + "/box.chest";
  const text::Result<Writable> itself =
      WritableOf(testing::HeldChest(path, testing::ItselfAs(0)).get(), testing::ItselfAs(0));
  const text::Result<Writable> for_user = WritableOf(
      testing::HeldChest(path, testing::ActingForAUser()).get(), testing::ActingForAUser());
  const text::Result<Writable> writable = WritableOf(
      testing::HeldChest(real + "/box.chest", testing::ItselfAs(0)).get(), testing::ItselfAs(0));
  EXPECT_EQ(::umount(ro.c_str()), 0);
  ASSERT_TRUE(itself && for_user && writable);
  EXPECT_EQ(*itself, Writable::kNotTheFileSystem);
  EXPECT_EQ(*for_user, Writable::kNotTheFileSystem);
  EXPECT_EQ(*writable, Writable::kYes);
}

TEST(Writable, OpensReadOnlyWhenAskedOrWhenTheFileCannotBeWritten) {
  const struct {
    bool asked;
    Writable writable;
    keepers::Access access;
    std::string because;
  } cases[] = {
      {false, Writable::kYes, keepers::Access::kReadWrite, ""},
      {true, Writable::kYes, keepers::Access::kReadOnly, ""},
      {false, Writable::kNotTheFile, keepers::Access::kReadOnly,
       "/a.chest may be read but not written, so it opens read-only: nothing in it can change."},
      {false, Writable::kNotTheFileSystem, keepers::Access::kReadOnly,
       "/a.chest lies on a read-only file system, so it opens read-only: nothing in it can "
       "change."},
      {true, Writable::kNotTheFile, keepers::Access::kReadOnly,
       "/a.chest may be read but not written, so it opens read-only: nothing in it can change."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccessFor(c.asked, c.writable), c.access);
    EXPECT_EQ(ReadOnlyBecause("/a.chest", c.writable), c.because);
  }
}

}  // namespace
}  // namespace mavo::chest
