#include "chest/chest_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/files.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"

namespace mavo::chest {
namespace {

// Whatever lies at the path, only a regular file is opened, and only the
// user's own opens for reading and writing; "{p}" stands for the path.
TEST(OpenChestFile, OpensOnlyARegularFileAndSaysWhatElseIsThere) {
  testing::FixtureTree tree;
  ::chmod(tree.dir().c_str(), 0755);
  tree.File("/box.chest", "LUKS");
  tree.Dir("/dir.chest");
  ASSERT_EQ(::mkfifo(tree("/fifo.chest").c_str(), 0666), 0);
  tree.Link("/device.chest", "/dev/null");
  tree.Link("/link.chest", tree("/box.chest"));
  tree.Link("/to-dir.chest", tree("/dir.chest"));
  struct Case {
    std::string name;
    std::string error;  // "" when it opens
  };
  const std::vector<Case> cases = {
      {"/box.chest", ""},
      {"/link.chest", ""},
      {"/none.chest", "there is no chest at {p}"},
      {"/none/box.chest", "there is no chest at {p}"},
      {"/box.chest/inside", "there is no chest at {p}"},
      {"/dir.chest", "{p} is not a chest: a chest is a regular file"},
      {"/to-dir.chest", "{p} is not a chest: a chest is a regular file"},
      {"/fifo.chest", "{p} is not a chest: a chest is a regular file"},
      {"/device.chest", "{p} is not a chest: a chest is a regular file"},
  };
  for (const ChestUse use : {ChestUse::kHold, ChestUse::kRead, ChestUse::kReadWrite}) {
    for (const Case& c : cases) {
      const std::string path = tree(c.name);
      const text::Result<sys::Fd> file = OpenChestFile(path, use, testing::ItselfAs(::geteuid()));
      if (c.error.empty()) {
        ASSERT_TRUE(file) << c.name << ": " << file.error().message();
        EXPECT_EQ(sys::IdOf(file->get()), sys::IdOf(tree("/box.chest"))) << c.name;
        const int flags = ::fcntl(file->get(), F_GETFL);
        EXPECT_EQ((flags & O_PATH) != 0, use == ChestUse::kHold) << c.name;
        if (use != ChestUse::kHold) {
          EXPECT_EQ(flags & O_ACCMODE, use == ChestUse::kRead ? O_RDONLY : O_RDWR) << c.name;
        }
      } else {
        ASSERT_FALSE(file) << c.name;
        std::string want = c.error;
        want.replace(want.find("{p}"), 3, path);
        EXPECT_EQ(file.error().message(), want);
      }
    }
  }
}

// Root running for a user opens the file as that user: one the user may not
// write is refused in the system's words, but opened to be read, and one of
// the user's own is opened.
TEST(OpenChestFile, OpensAsTheUserTheToolActsFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act for another user";
  testing::FixtureTree tree;
  ::chmod(tree.dir().c_str(), 0755);
  tree.File("/roots.chest", "");
  ::chmod(tree("/roots.chest").c_str(), 0644);
  tree.File("/users.chest", "");
  ASSERT_EQ(::chown(tree("/users.chest").c_str(), testing::kActedFor, testing::kActedFor), 0);
  const sys::Owner acting = testing::ActingForAUser();

  const text::Result<sys::Fd> refused =
      OpenChestFile(tree("/roots.chest"), ChestUse::kReadWrite, acting);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + tree("/roots.chest") + ": permission denied");
  EXPECT_TRUE(OpenChestFile(tree("/roots.chest"), ChestUse::kHold, acting));
  EXPECT_TRUE(OpenChestFile(tree("/roots.chest"), ChestUse::kRead, acting));
  EXPECT_TRUE(OpenChestFile(tree("/users.chest"), ChestUse::kReadWrite, acting));
}

}  // namespace
}  // namespace mavo::chest
