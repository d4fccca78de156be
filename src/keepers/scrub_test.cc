// The check's read of every block: root's keeper runs btrfs's scrub,
// read-only, in the foreground and watched, and reads what it found from
// btrfs's figures and the kernel's log; the disk service offers none.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "keepers/deadlines.h"
#include "keepers/desktop.h"
#include "keepers/superuser.h"
#include "sys/interrupts.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"
#include "testing/this_machine.h"

namespace mavo::keepers {
namespace {

using testing::FixtureTree;
using testing::RecordingRunner;

constexpr const char* kMount = "/run/media/ann/mavo";

// btrfs-progs 6.2's figures for a scrub of 64 KiB of data and 288 KiB of
// the filesystem's trees.
std::string Figures(const std::string& status, int csum_errors) {
  return "scrub done for 238efb49-67fe-42f3-8d08-9fe6badc341d\n"
         "Scrub started:    Mon Jan  4 10:19:24 2027\n"
         "Status:           " +
         status +
         "\nDuration:         0:00:00\n"
         "\tdata_extents_scrubbed: 1\n\ttree_extents_scrubbed: 18\n"
         "\tdata_bytes_scrubbed: 65536\n\ttree_bytes_scrubbed: 294912\n"
         "\tread_errors: 0\n\tcsum_errors: " +
         std::to_string(csum_errors) +
         "\n\tverify_errors: 0\n\tno_csum: 0\n\tcsum_discards: 16\n\tsuper_errors: 0\n"
         "\tmalloc_errors: 0\n\tuncorrectable_errors: 0\n\tunverified_errors: 0\n"
         "\tcorrected_errors: 0\n\tlast_physical: 105906176";
}

// What the kernel logs of a damaged block of ledger.txt on dm-0.
const std::string kDamagedLedger =
    "4,552,50403233,-;BTRFS warning (device dm-0): checksum error at logical 13631488 on dev "
    "/dev/dm-0, physical 13631488, root 5, inode 257, offset 0, length 4096, links 1 (path: "
    "ledger.txt)\n";

// A chest unlocked on loop0 as dm-0, whose btrfs keeps `used` bytes on it,
// as sysfs shows them; the kernel's log so far; and the volume's read count.
struct UnlockedChest {
  FixtureTree kernel;
  explicit UnlockedChest(std::int64_t used = 360448) {
    kernel.Dir("/sys/block/loop0/holders/dm-0");
    const std::string fs = "/sys/fs/btrfs/238efb49-67fe-42f3-8d08-9fe6badc341d";
    kernel.Link(fs + "/devices/dm-0", "../../../../devices/virtual/block/dm-0");
    kernel.File(fs + "/allocation/data/disk_used", std::to_string(used - 294912) + "\n");
    kernel.File(fs + "/allocation/metadata/disk_used", "262144\n");
    kernel.File(fs + "/allocation/system/disk_used", "32768\n");
    Read(1000);
    kernel.File("/dev/kmsg", "6,1,1,-;before the scrub\n" + kDamagedLedger);
  }
  // The volume has had sectors of 512 bytes read.
  void Read(std::int64_t sectors) {
    kernel.File("/sys/block/dm-0/stat", "1 0 " + std::to_string(sectors) + " 0 0 0 0\n");
  }
  void Log(const std::string& records) const {
    std::ofstream(kernel("/dev/kmsg"), std::ios::app) << records;
  }
};

TEST(Scrub, ReadsEveryBlockReadOnlyAndNamesTheDamagedFilesFromTheKernelsLog) {
  const struct {
    std::string what;
    Ran ran;             // what btrfs gives
    std::string logged;  // what the kernel logs meanwhile
    std::optional<Scrubbed> found;
    std::string error;
  } cases[] = {
      {"clean",
       {Figures("finished", 0), std::nullopt, 0, std::nullopt},
       "",
       Scrubbed{.bytes = 360448, .damaged = 0, .files = {}},
       ""},
      {"a damaged block",
       {Figures("finished", 1), std::nullopt, 0, std::nullopt},
       kDamagedLedger,
       Scrubbed{.bytes = 360448, .damaged = 1, .files = {"ledger.txt"}, .in_files = 1},
       ""},
      // Newer kernels have btrfs end with status 3 for damage it left.
      {"damage, status 3",
       {Figures("finished", 1), text::Error("btrfs: ERROR: there are uncorrectable errors"), 3,
        std::nullopt},
       kDamagedLedger,
       Scrubbed{.bytes = 360448, .damaged = 1, .files = {"ledger.txt"}, .in_files = 1},
       ""},
      {"status 3 without damage",
       {Figures("finished", 0), text::Error("btrfs: ERROR: there are uncorrectable errors"), 3,
        std::nullopt},
       "",
       std::nullopt,
       "btrfs: ERROR: there are uncorrectable errors"},
      {"damage the kernel names on another device only",
       {Figures("finished", 1), std::nullopt, 0, std::nullopt},
       "4,9,9,-;BTRFS warning (device dm-1): checksum error at logical 1 on dev /dev/dm-1, "
       "physical 1, root 5, inode 257, offset 0, length 4096, links 1 (path: other.txt)\n",
       Scrubbed{.bytes = 360448, .damaged = 1, .files = {}},
       ""},
      {"refused",
       {"ERROR: getting dev info for scrub failed: Operation not permitted",
        text::Error("btrfs: ERROR: getting dev info for scrub failed: Operation not permitted"), 1,
        std::nullopt},
       "",
       std::nullopt,
       "btrfs: ERROR: getting dev info for scrub failed: Operation not permitted"},
      {"cut short",
       {Figures("aborted", 0), std::nullopt, 0, std::nullopt},
       "",
       std::nullopt,
       "the scrub did not finish: btrfs says it is aborted"},
      {"no figures",
       {"scrub done", std::nullopt, 0, std::nullopt},
       "",
       std::nullopt,
       "btrfs gave no figures of the scrub: scrub done"},
  };
  for (const auto& c : cases) {
    UnlockedChest chest;
    RecordingRunner runner;
    runner.Answer(c.ran);
    // While btrfs runs, the kernel logs what it finds and the volume is read.
    runner.on_run = [&](const testing::Call&) {
      chest.Log(c.logged);
      chest.Read(1000 + 704);
    };
    std::vector<ScrubProgress> told;
    superuser keeper(runner, chest.kernel.prefix());
    const text::Result<Scrubbed> scrubbed =
        keeper.Scrub("/dev/loop0", kMount, [&](const ScrubProgress& p) { told.push_back(p); });
    ASSERT_EQ(runner.calls.size(), 1U) << c.what;
    const testing::Call& call = runner.calls[0];
    EXPECT_EQ(runner.Lines()[0], std::string("btrfs scrub start -B -R -r ") + kMount) << c.what;
    EXPECT_TRUE(call.watched) << c.what;
    // A Ctrl-C reaches it as it reaches the tool: btrfs then cancels the
    // scrub itself.
    EXPECT_EQ(call.group, sys::Group::kTool) << c.what;
    EXPECT_EQ(call.deadline, ScrubDeadline(360448)) << c.what;
    // The meter heard what was read off the volume meanwhile, then the end.
    ASSERT_EQ(told.size(), 2U) << c.what;
    EXPECT_EQ(told[0].read, 704 * 512) << c.what;
    EXPECT_EQ(told[0].total, 360448) << c.what;
    EXPECT_FALSE(told[0].ended) << c.what;
    EXPECT_TRUE(told[1].ended) << c.what;
    if (c.found) {
      ASSERT_TRUE(scrubbed) << c.what << ": " << scrubbed.error().message();
      EXPECT_EQ(*scrubbed, *c.found) << c.what;
    } else {
      ASSERT_FALSE(scrubbed) << c.what;
      EXPECT_EQ(scrubbed.error().message(), c.error) << c.what;
    }
  }
}

// The time it may take grows with what it reads: at least 1 MiB a second,
// after ten minutes for its start.
TEST(Scrub, GivesALargeChestTheTimeItsReadTakes) {
  const std::pair<std::int64_t, std::chrono::milliseconds> cases[] = {
      {360448, std::chrono::minutes(10)},
      {std::int64_t{2} << 30, std::chrono::minutes(10) + std::chrono::seconds(2048)},
      {std::int64_t{1} << 40, std::chrono::minutes(10) + std::chrono::seconds(1048576)},
  };
  for (const auto& [used, deadline] : cases) {
    UnlockedChest chest(used);
    RecordingRunner runner;
    runner.Succeed(Figures("finished", 0));
    superuser keeper(runner, chest.kernel.prefix());
    ASSERT_TRUE(keeper.Scrub("/dev/loop0", kMount, {}));
    EXPECT_EQ(runner.calls.at(0).deadline, deadline) << used;
  }
}

// An interrupt sent to the tool alone ends the scrub at the next look (the
// runner stops it), not when the whole chest has been read; the keeper
// learns of it from the run, and says so.
TEST(Scrub, StopsAtAnInterrupt) {
  UnlockedChest chest;
  RecordingRunner runner;
  runner.watch_ticks = 3;
  runner.Succeed(Figures("finished", 0));
  const sys::Interrupt interrupt;
  runner.interrupt = &interrupt;
  runner.on_run = [](const testing::Call&) { (void)::raise(SIGTERM); };
  std::vector<ScrubProgress> told;
  superuser keeper(runner, chest.kernel.prefix());
  const text::Result<Scrubbed> scrubbed =
      keeper.Scrub("/dev/loop0", kMount, [&](const ScrubProgress& p) { told.push_back(p); });
  ASSERT_FALSE(scrubbed);
  EXPECT_EQ(scrubbed.error().message(), "interrupted");
  ASSERT_EQ(told.size(), 1U);
  EXPECT_TRUE(told[0].ended);
}

TEST(Scrub, IsNoneOfTheDesktopServicesSteps) {
  RecordingRunner runner;
  desktop keeper(runner, testing::ThisMachine());
  EXPECT_FALSE(keeper.Scrubs());
  EXPECT_FALSE(keeper.Scrub("/dev/loop0", kMount, {}));
  EXPECT_EQ(runner.calls.size(), 0U);
  superuser root(runner, testing::ThisMachine());
  EXPECT_TRUE(root.Scrubs());
}

}  // namespace
}  // namespace mavo::keepers
