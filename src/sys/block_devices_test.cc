#include "sys/block_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "sys/files.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/sysfs_devices.h"

namespace mavo::sys {
namespace {

using testing::FixtureTree;

// The one rule for "the same file", where the loop device itself cannot be
// asked (a fixture has no device node, as an ordinary user may open none):
// the name the kernel shows must lead to the file, a removed file's name
// never does, and a file that cannot be looked at is known by its name.
TEST(IsBackedBy, JudgesByTheNameTheKernelShowsWhereTheDeviceCannotBeAsked) {
  FixtureTree files;
  files.File("/work.chest", "");
  files.File("/other.chest", "");
  files.Link("/via", files("/"));
  // A file whose own name ends in the kernel's marker for a removed one.
  files.File("/books.chest (deleted)", "");
  const std::string work = files("/work.chest");
  const std::string marked = files("/books.chest (deleted)");
  const struct {
    const char* what;
    std::string shown;  // the loop device's backing_file, without its line end
    NamedFile file;
    bool backed;
  } cases[] = {
      {"its name", work, NamedFileAt(work), true},
      {"a name through a link", work, NamedFileAt(files("/via/work.chest")), true},
      {"another file", files("/other.chest"), NamedFileAt(work), false},
      {"a removed file whose name was taken since", work + " (deleted)", NamedFileAt(work), false},
      {"a name that ends in the marker", marked, NamedFileAt(marked), true},
      {"a removed file by the name it had", "/gone/books.chest (deleted)",
       NamedFileAt("/gone/books.chest"), true},
      {"a file not there by another name", "/gone/books.chest (deleted)",
       NamedFileAt("/gone/other.chest"), false},
      {"a file not there, not removed", "/gone/books.chest", NamedFileAt("/gone/books.chest"),
       true},
      {"no name at all", " (deleted)", NamedFile{}, false},
  };
  for (const auto& c : cases) {
    FixtureTree kernel;
    testing::AttachedLoop(kernel, "loop3", c.shown);
    EXPECT_EQ(IsBackedBy("loop3", c.file, kernel.prefix()), c.backed) << c.what;
  }
  FixtureTree kernel;
  testing::Loop(kernel, "loop4");
  EXPECT_FALSE(IsBackedBy("loop4", NamedFileAt(work), kernel.prefix())) << "attached to nothing";
}

// A backing file whose own name ends in " (deleted)" is not taken for a
// removed one: its whole name leads to a file.
TEST(BackingFileOf, KeepsANameThatEndsInTheMarkerWhenItLeadsToAFile) {
  FixtureTree files;
  files.File("/books.chest (deleted)", "");
  const std::string marked = files("/books.chest (deleted)");
  const struct {
    std::string shown;
    BackingFile want;
  } cases[] = {
      {marked, {.path = marked, .removed = false}},
      {marked + " (deleted)", {.path = marked, .removed = true}},
      {files("/old.chest") + " (deleted)", {.path = files("/old.chest"), .removed = true}},
  };
  for (const auto& c : cases) {
    FixtureTree kernel;
    testing::AttachedLoop(kernel, "loop0", c.shown);
    const std::optional<BackingFile> got = BackingFileOf("loop0", kernel.prefix());
    ASSERT_TRUE(got) << c.shown;
    EXPECT_EQ(got->path, c.want.path) << c.shown;
    EXPECT_EQ(got->removed, c.want.removed) << c.shown;
  }
}

// Where the loop device can be asked (root), its device and inode decide:
// the file whose name ends in the marker is the one attached, a file that
// took a removed one's name is not.
TEST(BackedForReal, AsksTheLoopDeviceForTheFileItHolds) {
  if (::geteuid() != 0 || testing::RealLosetup().empty()) GTEST_SKIP() << "needs root and losetup";
  FixtureTree files;
  files.File("/books.chest (deleted)", std::string(1 << 20, 'c'));
  files.File("/work.chest", std::string(1 << 20, 'c'));
  const std::string marked = files("/books.chest (deleted)");
  const std::string plain = files("/work.chest");
  const Prefix here("/");
  const std::string loop = testing::AttachForReal(marked);
  ASSERT_FALSE(loop.empty());
  const testing::LoopDevicesReleased released(loop);
  const std::string name = loop.substr(loop.rfind('/') + 1);
  ASSERT_TRUE(HeldFileOf(name, here).has_value());
  EXPECT_EQ(HeldFileOf(name, here), IdOf(marked));
  EXPECT_TRUE(IsBackedBy(name, NamedFileAt(marked), here));
  EXPECT_FALSE(IsBackedBy(name, NamedFileAt(plain), here));
  const std::optional<BackingFile> shown = BackingFileOf(name, here);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->path, marked);
  EXPECT_FALSE(shown->removed);

  // Removed, and its name given to another file.
  ASSERT_EQ(std::rename(plain.c_str(), marked.c_str()), 0);
  EXPECT_FALSE(IsBackedBy(name, NamedFileAt(marked), here));
  const std::optional<BackingFile> removed = BackingFileOf(name, here);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->path, marked);
  EXPECT_TRUE(removed->removed);
}

}  // namespace
}  // namespace mavo::sys
