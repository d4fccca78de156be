#include "keepers/scrub_findings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mavo::keepers {
namespace {

// What btrfs-progs 6.2 prints for "btrfs scrub start -B -R -r" on Linux 6.1,
// with a status and the figures put in.
std::string RawReport(const std::string& status, const std::string& csum_errors,
                      const std::string& read_errors = "0") {
  return "scrub done for 238efb49-67fe-42f3-8d08-9fe6badc341d\n"
         "Scrub started:    Mon Jan  4 10:19:24 2027\n"
         "Status:           " +
         status +
         "\n"
         "Duration:         0:00:00\n"
         "\tdata_extents_scrubbed: 1\n"
         "\ttree_extents_scrubbed: 18\n"
         "\tdata_bytes_scrubbed: 65536\n"
         "\ttree_bytes_scrubbed: 294912\n"
         "\tread_errors: " +
         read_errors +
         "\n"
         "\tcsum_errors: " +
         csum_errors +
         "\n"
         "\tverify_errors: 0\n"
         "\tno_csum: 0\n"
         "\tcsum_discards: 16\n"
         "\tsuper_errors: 0\n"
         "\tmalloc_errors: 0\n"
         "\tuncorrectable_errors: 0\n"
         "\tunverified_errors: 0\n"
         "\tcorrected_errors: 0\n"
         "\tlast_physical: 105906176";
}

ScrubCounts Counts(const std::string& status, std::int64_t csum, std::int64_t read = 0) {
  return ScrubCounts{.status = status,
                     .data_bytes = 65536,
                     .tree_bytes = 294912,
                     .read_errors = read,
                     .csum_errors = csum,
                     .verify_errors = 0,
                     .super_errors = 0};
}

TEST(ScrubCounts, ReadsTheRawFiguresAndNothingThatLacksOne) {
  const struct {
    std::string what;
    std::string output;
    std::optional<ScrubCounts> counts;
  } cases[] = {
      {"clean", RawReport("finished", "0"), Counts("finished", 0)},
      // A read-only scrub counts the bad checksum and, repairing nothing,
      // no block as uncorrectable: the errors themselves are the damage.
      {"one bad checksum", RawReport("finished", "1"), Counts("finished", 1)},
      {"unreadable blocks too", RawReport("finished", "2", "3"), Counts("finished", 2, 3)},
      {"cut short", RawReport("interrupted", "0"), Counts("interrupted", 0)},
      {"a figure that is no count", RawReport("finished", "-1"), std::nullopt},
      {"no status", RawReport("", "0"), std::nullopt},
      // The summary form, without -R, holds no figures to trust.
      {"the summary form",
       "Status:           finished\nTotal to scrub:   88.00MiB\nError summary:    no errors found",
       std::nullopt},
      {"a failure", "ERROR: getting dev info for scrub failed: Operation not permitted",
       std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadScrubCounts(c.output), c.counts) << c.what;
  std::string without = RawReport("finished", "0");
  without.erase(without.find("\tsuper_errors"), std::string_view("\tsuper_errors: 0\n").size());
  EXPECT_EQ(ReadScrubCounts(without), std::nullopt) << "a figure missing";
  EXPECT_EQ(Counts("finished", 2, 3).Damaged(), 5);
}

// A line about a damaged block that names no file.
const std::string kUnableToFixUp =
    "BTRFS error (device dm-0): unable to fixup (regular) error at logical 13631488 on dev "
    "/dev/dm-0";

TEST(NameDamage, NamesTheDamagedFilesOfTheDeviceEachOnce) {
  // As Linux 6.1 words them, and as Linux 6.4 and later do, with the
  // filesystem's state and "scrub: " before the text.
  const std::string v61 =
      "BTRFS warning (device dm-0): checksum error at logical 13631488 on dev /dev/dm-0, "
      "physical 13631488, root 5, inode 257, offset 0, length 4096, links 1 (path: ";
  const std::string v64 =
      "BTRFS warning (device dm-0 state E): scrub: checksum error at logical 30408704 on dev "
      "/dev/dm-0, physical 30408704 root 5 inode 258 offset 0 length 4096 links 1 (path: ";
  const struct {
    std::string what;
    std::vector<std::string> messages;
    NamedDamage named;
  } cases[] = {
      {"one block", {v61 + "ledger.txt)"}, {{"ledger.txt"}, 1, 0}},
      {"the newer words", {v64 + "books/2024 (old).txt)"}, {{"books/2024 (old).txt"}, 1, 0}},
      {"a name with blanks and letters outside ASCII",
       {v61 + "grüne Tür/notes.txt)"},
       {{"grüne Tür/notes.txt"}, 1, 0}},
      // A file with two names is named twice for its one block; two blocks
      // of one file name it twice.
      {"one block, two names",
       {v61 + "a.txt)", v61 + "hard/link.txt)"},
       {{"a.txt", "hard/link.txt"}, 1, 0}},
      {"two blocks of one file",
       {v61 + "big.db)",
        "BTRFS warning (device dm-0): checksum error at logical 13635584 on dev /dev/dm-0, "
        "physical 13635584, root 5, inode 257, offset 4096, length 4096, links 1 (path: big.db)"},
       {{"big.db"}, 2, 0}},
      {"a block of the filesystem's own records",
       {"BTRFS warning (device dm-0): checksum error at logical 30588928 on dev /dev/dm-0, "
        "physical 39501824: metadata leaf (level 0) in tree 5"},
       {{}, 0, 1}},
      // Another device's damage, the lines around the warnings, and a block
      // whose file the kernel could not find are no names.
      {"another device",
       {"BTRFS warning (device dm-1): checksum error at logical 1 on dev "
        "/dev/dm-1, physical 1, root 5, inode 257, offset 0, length 4096, "
        "links 1 (path: other.txt)",
        "BTRFS warning (device dm-10): checksum error at logical 1 on dev "
        "/dev/dm-10, physical 1, root 5, inode 257, offset 0, length 4096, "
        "links 1 (path: other.txt)"},
       {}},
      {"the lines around",
       {"BTRFS info (device dm-0): scrub: started on devid 1", kUnableToFixUp,
        "BTRFS error (device dm-0): bdev /dev/dm-0 errs: wr 0, rd 0, flush 0, corrupt 1, gen 0",
        "BTRFS info (device dm-0): scrub: finished on devid 1 with status: 0",
        "loop0: detected capacity change from 0 to 262144"},
       {}},
      {"a file not found",
       {"BTRFS warning (device dm-0): checksum error at logical 13631488 on dev /dev/dm-0, "
        "physical 13631488, root 5, inode 257, offset 0: path resolving failed with ret=-2"},
       {}},
      {"a cut line", {v61 + "ledger.txt"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(NameDamage(c.messages, "dm-0"), c.named) << c.what;
}

}  // namespace
}  // namespace mavo::keepers
