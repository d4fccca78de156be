#include "chest/open_refusals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "chest/lifecycle.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/held_chest.h"
#include "testing/recording_runner.h"
#include "testing/sysfs_devices.h"
#include "testing/why.h"

namespace mavo::chest {
namespace {

using testing::FakeKeeper;
using testing::ShowAttached;

// Root, opening chests for itself; the filesystem goes to uid 1000.
sys::Owner Owner() { return testing::ItselfAs(1000, "ann", true); }
constexpr std::string_view kPassphrase = "s3cret p\xc3\xa4ss \xff";

// The start of a LUKS volume with this UUID.
std::string LuksHead(const std::string& uuid) {
  std::string head("LUKS\xba\xbe\0\x02", 8);
  head.resize(168, '\0');
  head += uuid;
  head.resize(4096, '\0');
  return head;
}

// What open refuses before it asks for the passphrase, with the kernel
// showing one chest open: that chest itself, a copy of it (whose volume has
// the same UUID, so its filesystem could not be mounted beside it), a file
// that is no LUKS volume; another chest may be opened.
TEST(MayOpen, RefusesWhatNoPassphraseCouldOpen) {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  const std::string uuid = "6d3c6a3e-0f5b-4d7e-9a51-2f1c8e0b7a44";
  tree.File("/books.chest", LuksHead(uuid));
  tree.File("/copy of books.chest", LuksHead(uuid));
  tree.File("/other.chest", LuksHead("0b0e5c1a-77d2-4a8e-8f00-5b9a3c2d1e6f"));
  tree.File("/plain.chest", std::string(4096, 'c'));
  ShowAttached(kernel, "loop3", tree("/books.chest"), true, "/mnt/books");
  const std::pair<std::string, std::string> cases[] = {
      {"/books.chest", tree("/books.chest") + " is already open at /mnt/books"},
      {"/copy of books.chest",
       tree("/copy of books.chest") + " is a copy of " + tree("/books.chest") +
           ", which is open at /mnt/books: the two hold the same filesystem, and only one of "
           "them can be open at a time; close that one first: run mavo-chest close " +
           tree("/books.chest")},
      {"/plain.chest", tree("/plain.chest") + " is not a chest: it holds no LUKS header"},
      {"/other.chest", ""},
  };
  for (const auto& [name, refusal] : cases) {
    FakeKeeper keeper;
    const sys::Interrupt interrupt;
    testing::RecordingRunner runner;
    EXPECT_EQ(testing::Why(MayOpen(tree(name), testing::HeldChest(tree(name), Owner()),
                                   keepers::Access::kReadWrite,
                                   Context{Owner(), kernel.prefix(), interrupt, keeper, runner})),
              refusal)
        << name;
  }
}

// The file whose header and key slots were judged before the passphrase is
// the one attached after it, whatever the path names by then: the open
// holds it from the first look on.
TEST(MayOpen, GivesTheFileItJudgedForTheOpenToAttach) {
  testing::FixtureTree tree;
  const testing::FixtureTree kernel;
  tree.File("/work.chest", "LUKS\xba\xbe");
  tree.File("/other.chest", "LUKS\xba\xbe");
  const std::string path = tree("/work.chest");
  FakeKeeper keeper;
  const sys::Interrupt interrupt;
  testing::RecordingRunner runner;
  const sys::Owner owner = Owner();
  const sys::Prefix prefix = kernel.prefix();
  const Context context{owner, prefix, interrupt, keeper, runner};
  const text::Result<ChestToOpen> file =
      MayOpen(path, testing::HeldChest(path, owner), keepers::Access::kReadWrite, context);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(runner.calls.size(), 1u);
  const std::optional<sys::FileId> judged = sys::IdOf(path);
  EXPECT_EQ(sys::IdOf(runner.calls[0].args.back()), judged) << "the dump read the file";
  // Another file takes the name while the passphrase is asked for.
  ASSERT_EQ(::rename(tree("/other.chest").c_str(), path.c_str()), 0);

  const OpenResult opened =
      Open(path, file->file.get(), kPassphrase, keepers::Access::kReadWrite, context);

  ASSERT_FALSE(opened.error) << opened.error->message();
  // The kernel names the judged file by its old name, marked removed.
  EXPECT_EQ(keeper.calls.front(), "Attach fd:" + path + " (deleted)");
  EXPECT_EQ(sys::IdOf(file->file.get()), judged);
}

}  // namespace
}  // namespace mavo::chest
