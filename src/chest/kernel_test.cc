/*
 * Checks the kernel probes against small fixture trees: a test writes just the /dev, /proc, /sys
 * and /lib/modules entries its case needs, then passes the tree's prefix to the function under
 * test. An entry left out is itself a case, since the code treats a list it cannot read
 * differently from one it reads and finds wanting. Ready is tested through its loop device, loop
 * driver and device-mapper stages, and the functions it relies on are also called directly.
 * Messages are compared whole, so a change of wording in the code fails here.
 */
#include "chest/kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/fixture_tree.h"
#include "text/path.h"

namespace mavo::chest {
namespace {

using testing::FixtureTree;

// The code keeps its messages in an unnamed namespace, so the text is repeated here and has to be
// changed in both places.
constexpr char kNoLoopDevice[] =
    "this kernel has no loop device at all (/dev/loop-control is not there), so a file cannot be "
    "opened as a volume here";
constexpr char kNoLoopDriver[] =
    "the loop driver is not in the running kernel, so a file cannot be mapped as a volume";

// The block section is there and readable but has no loop line. That is a sure "no", unlike a
// missing file, which counts as having the driver.
constexpr char kDevicesWithoutLoop[] =
    "Character devices:\n  1 mem\n  4 tty\n\nBlock devices:\n  8 sd\n 11 sr\n";
constexpr char kDevicesWithLoop[] =
    "Character devices:\n  1 mem\n  4 tty\n\nBlock devices:\n  7 loop\n  8 sd\n";

// Success becomes "(none)", so one string column in a table can hold both passes and the refusals
// wanted.
std::string ErrorOf(const text::Result<void>& r) { return r ? "(none)" : r.error().message(); }

// The releases are named as the message names them: in the order of their
// names, quoted where they would not print plainly, "nothing" when there are
// none on disk.
TEST(Ready, ExplainsAKernelUpdatedOnDiskButNotRestarted) {
  const struct {
    const char* release;
    // The first row gives 22 before 21 and wants 21 first, so the order must come from sorting the
    // names.
    std::vector<std::string> on_disk;  // directories under /lib/modules
    // In the second row the escape byte and the line feed come out as \x1b and \n inside quotes,
    // while 6.3 stays bare: a release name cannot break up the message or drive the terminal.
    std::string running;               // as the message names them
    std::string there;
  } cases[] = {
      {"6.1.0-18-armmp\n",
       {"6.1.0-22-armmp", "6.1.0-21-armmp"},
       "6.1.0-18-armmp",
       "6.1.0-21-armmp, 6.1.0-22-armmp"},
      {"6.1\x1b[2J\n",
       {"6.2\nno \u2014 forged", "6.3"},
       "\"6.1\\x1b[2J\"",
       "\"6.2\\nno \u2014 forged\", 6.3"},
      {"6.1.0-18-armmp\n", {}, "6.1.0-18-armmp", "nothing"},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.File("/dev/loop-control", "");
    tree.File("/proc/devices", kDevicesWithoutLoop);
    tree.File("/proc/sys/kernel/osrelease", c.release);
    // An empty list creates no /lib/modules at all, which the message reports as "nothing".
    for (const std::string& dir : c.on_disk) tree.Dir("/lib/modules/" + dir);

    EXPECT_EQ(ErrorOf(Ready(tree.prefix())),
              std::string(kNoLoopDriver) + ".\nThis machine is running " + c.running +
                  " and the modules on disk are for " + c.there +
                  ": it was updated and has not been restarted since, and every driver that was "
                  "not\nalready loaded is gone until it is. Restarting puts them back")
        << c.there;
  }
}

TEST(Ready, NeedsTheLoopControlDeviceWhateverTheDriverList) {
  FixtureTree tree;
  tree.File("/proc/devices", kDevicesWithLoop);
  // The driver list names loop, yet Ready still refuses, because it looks for the control device
  // before it reads the list.
  EXPECT_EQ(ErrorOf(Ready(tree.prefix())), kNoLoopDevice);
  tree.Link("/dev/loop-control", "/nonexistent/loop-control");  // dangling: not there
  EXPECT_EQ(ErrorOf(Ready(tree.prefix())), kNoLoopDevice);
}

TEST(Ready, PassesWithTheLoopDriverOrWithoutADriverList) {
  FixtureTree tree;
  tree.Dir("/dev");
  // The target is given as a path inside the tree; a plain /dev path would be looked up on the
  // machine running the test.
  tree.Link("/dev/loop-control", tree("/dev/real-loop-control"));
  tree.File("/dev/real-loop-control", "");
  // The tree has no /proc/misc or kernel release either, so CanUnlock, which Ready goes on to,
  // also gives the benefit of the doubt.
  EXPECT_TRUE(Ready(tree.prefix()));  // /proc/devices unreadable
  tree.File("/proc/devices", kDevicesWithLoop);
  EXPECT_TRUE(Ready(tree.prefix()));
}

TEST(Ready, SaysOnlyThatTheDriverIsMissingWhenTheModulesAreThere) {
  const struct {
    const char* what;
    const char* release;  // nullptr: unreadable
    // Each entry leaves modulesMissing with missing false, so no advice to restart is added. In
    // the last row the empty release makes the path /lib/modules/, which exists because an entry
    // was created below it.
    const char* modules_entry;
  } cases[] = {
      {"release unreadable", nullptr, "/lib/modules/6.1.0-22-armmp"},
      {"release's modules on disk", "6.1.0-18-armmp\n", "/lib/modules/6.1.0-18-armmp"},
      {"release's modules trimmed", " \t6.1.0-18-armmp \n", "/lib/modules/6.1.0-18-armmp"},
      {"empty release names /lib/modules", "\n", "/lib/modules/6.1.0-22-armmp"},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.File("/dev/loop-control", "");
    tree.File("/proc/devices", kDevicesWithoutLoop);
    if (c.release != nullptr) tree.File("/proc/sys/kernel/osrelease", c.release);
    tree.Dir(c.modules_entry);
    EXPECT_EQ(ErrorOf(Ready(tree.prefix())), kNoLoopDriver) << c.what;
  }
}

TEST(ModulesMissing, ReportsTheReleasesOnDisk) {
  const struct {
    const char* what;
    const char* release;  // nullptr: unreadable
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    // Only the existence check uses the cleaned path: x/../6.1 finds /lib/modules/6.1, but is
    // reported as it was read. In the sorted row 6.10 precedes 6.2 because the bytes are compared,
    // and '1' is less than '2'.
    MissingModules want;
  } cases[] = {
      {"unreadable release", nullptr, {"/lib/modules/6.1"}, {}, {"", "", false}},
      {"modules there", "6.1\n", {"/lib/modules/6.1"}, {}, {"6.1", "6.1", false}},
      {"a file counts too", "6.1\n", {}, {"/lib/modules/6.1"}, {"6.1", "6.1", false}},
      {"cleaned lexically",
       "x/../6.1\n",
       {"/lib/modules/6.1"},
       {},
       {"x/../6.1", "x/../6.1", false}},
      {"no /lib/modules", "6.1\n", {"/lib"}, {}, {"6.1", "nothing", true}},
      {"empty /lib/modules", "6.1\n", {"/lib/modules"}, {}, {"6.1", "nothing", true}},
      {"every entry, sorted by bytes",
       "6.1\n",
       {"/lib/modules/6.2", "/lib/modules/6.10", "/lib/modules/A"},
       {"/lib/modules/README"},
       {"6.1", "6.10, 6.2, A, README", true}},
      {"empty release with no /lib/modules", "", {}, {}, {"", "nothing", true}},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    // A null release leaves the file out and gives the default result, missing false; an empty
    // string writes a readable file, and the empty release is then looked up like another.
    if (c.release != nullptr) tree.File("/proc/sys/kernel/osrelease", c.release);
    for (const std::string& d : c.dirs) tree.Dir(d);
    for (const std::string& f : c.files) tree.File(f, "");
    const MissingModules got = modulesMissing(tree.prefix());
    EXPECT_EQ(got.running, c.want.running) << c.what;
    EXPECT_EQ(got.on_disk, c.want.on_disk) << c.what;
    EXPECT_EQ(got.missing, c.want.missing) << c.what;
  }
}

// A kernel that has loop devices: what differs is what it says of the
// device-mapper and its crypt target, and what its modules on disk hold.
TEST(CanUnlock, RefusesOnlyAKernelThatSurelyLacksTheDeviceMapperOrItsCryptTarget) {
  // Readable but without device-mapper, so the answer then depends on whether dm-mod is on disk.
  constexpr char kMisc[] = "237 loop-control\n";
  constexpr char kMiscWithMapper[] = "237 loop-control\n236 device-mapper\n";
  constexpr char kRelease[] = "6.1.0-18-amd64\n";
  constexpr char kModules[] = "/lib/modules/6.1.0-18-amd64";
  const std::string no_mapper =
      "the device-mapper is not in the running kernel, and no module on disk adds it, so a "
      "chest cannot be unlocked here";
  const std::string no_crypt =
      "the running kernel's device-mapper has no crypt target (dm-crypt), and no module on disk "
      "adds it, so a chest cannot be unlocked here";
  // This text replaces the usual refusal only when other releases are on disk; with none,
  // restarting would not help and no_mapper is wanted.
  const std::string updated =
      "the device-mapper is not in the running kernel, so a chest cannot be unlocked.\n"
      "This machine is running 6.1.0-18-amd64 and the modules on disk are for 6.1.0-22-amd64: it "
      "was updated and has not been restarted since, and every driver that was not\n"
      "already loaded is gone until it is. Restarting puts them back";
  const struct {
    const char* what;
    const char* misc;  // nullptr: unreadable
    // Names are relative to the running release's module directory, except those under /sys/. The
    // near misses dm-modx and xdm-mod show that a module's whole name must match, and dm-crypt
    // after a colon is only a dependency, not an entry of its own. The loaded module is found as
    // dm_crypt although the code asks for dm-crypt.
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  } cases[] = {
      {"nothing to read", nullptr, {}, "(none)"},
      {"device-mapper registered, nothing on disk", kMiscWithMapper, {}, "(none)"},
      {"device-mapper and crypt built in",
       kMiscWithMapper,
       {{"/modules.builtin", "kernel/drivers/md/dm-mod.ko\nkernel/drivers/md/dm-crypt.ko\n"}},
       "(none)"},
      {"crypt target loaded, lists silent",
       kMiscWithMapper,
       {{"/modules.builtin", ""}, {"/sys/module/dm_crypt/refcnt", "0\n"}},
       "(none)"},
      {"both to be loaded, compressed",
       kMisc,
       {{"/modules.dep",
         "kernel/drivers/md/dm-crypt.ko.xz: kernel/drivers/md/dm-mod.ko.xz\n"
         "kernel/drivers/md/dm-mod.ko.xz:\n"}},
       "(none)"},
      {"lists unreadable but the release's modules there", kMisc, {{"/README", ""}}, "(none)"},
      {"no device-mapper on disk",
       kMisc,
       {{"/modules.dep", "kernel/drivers/md/dm-modx.ko:\nkernel/drivers/md/xdm-mod.ko:\n"}},
       no_mapper},
      {"no modules at all", kMisc, {}, no_mapper},
      {"no crypt target on disk",
       kMiscWithMapper,
       {{"/modules.builtin", "kernel/drivers/md/dm-mod.ko\n"},
        {"/modules.dep", "kernel/drivers/md/dm-crypto.ko: kernel/drivers/md/dm-crypt.ko\n"}},
       no_crypt},
      {"updated, not restarted", kMisc, {{"/../6.1.0-22-amd64/modules.dep", ""}}, updated},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    // A null misc leaves out the release as well, so that row has nothing at all to go by and must
    // pass.
    if (c.misc != nullptr) {
      tree.File("/proc/misc", c.misc);
      tree.File("/proc/sys/kernel/osrelease", kRelease);
    }
    for (const auto& [name, content] : c.files) {
      // Cleaning turns /../6.1.0-22-amd64/modules.dep into a path under
      // /lib/modules/6.1.0-22-amd64, so the running release's own directory is not created and the
      // kernel looks updated.
      const std::string path =
          name.starts_with("/sys/") ? name : text::CleanPath(std::string(kModules) + name);
      tree.File(path, content);
    }
    EXPECT_EQ(ErrorOf(CanUnlock(tree.prefix())), c.want) << c.what;
  }
}

TEST(Ready, AsksAboutTheDeviceMapperOnceTheLoopDriverIsThere) {
  FixtureTree tree;
  tree.File("/dev/loop-control", "");
  tree.File("/proc/devices", kDevicesWithLoop);
  tree.File("/proc/misc", "237 loop-control\n");
  tree.File("/proc/sys/kernel/osrelease", "6.1\n");
  // No /lib/modules exists here, so the plain refusal comes back, without advice to restart.
  EXPECT_EQ(ErrorOf(Ready(tree.prefix())),
            "the device-mapper is not in the running kernel, and no module on disk adds it, so a "
            "chest cannot be unlocked here");
}

TEST(HasLoopDriver, LooksOnlyInTheBlockSectionForExactlyTwoFields) {
  const struct {
    const char* what;
    // A line counts only inside the block section and only as two fields, the second exactly
    // "loop". A heading starts at the margin: "Other devices:" ends the section, and a second
    // "Block devices:" opens it again.
    const char* devices;
    bool want;
  } cases[] = {
      {"typical list", kDevicesWithLoop, true},
      {"no loop line", kDevicesWithoutLoop, false},
      {"empty", "", false},
      {"among the character devices", "Character devices:\n  7 loop\n\nBlock devices:\n 8 sd\n",
       false},
      {"three fields", "Block devices:\n  7 loop extra\n", false},
      {"second field not exactly loop", "Block devices:\n  7 loop0\n  7 Loop\n", false},
      {"one field", "Block devices:\nloop\n", false},
      {"tab and carriage return are white space", "Block devices:\n7\tloop\r\n", true},
      {"unicode space separates fields", "Block devices:\n7\u00a0loop\n", true},
      {"no final line feed", "Block devices:\n  7 loop", true},
      {"heading with more after it", "Block devices: all of them\n  7 loop\n", true},
      {"later heading closes the section", "Block devices:\n 8 sd\nOther devices:\n  7 loop\n",
       false},
      {"heading must begin the line", " Block devices:\n  7 loop\n", false},
      {"section reopened", "Block devices:\nMore devices:\nBlock devices:\n  7 loop\n", true},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    tree.File("/proc/devices", c.devices);
    EXPECT_EQ(hasLoopDriver(tree.prefix()), c.want) << c.what;
  }
}

TEST(HasLoopDriver, AssumesTheDriverWhenTheListCannotBeRead) {
  FixtureTree tree;
  EXPECT_TRUE(hasLoopDriver(tree.prefix()));
  // A directory in the file's place exists but cannot be read as a list, so it counts as unknown
  // and gives true, where the empty file above gives false.
  tree.Dir("/proc/devices");
  EXPECT_TRUE(hasLoopDriver(tree.prefix()));
}

}  // namespace
}  // namespace mavo::chest
