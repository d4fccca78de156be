/*
 * Feeds hand-built scrub results to ReportOf and compares the whole text and the failure message,
 * so a change of wording, plural or line order shows up here. The rows differ in how the damaged
 * blocks divide between files, records and neither, since that division picks the lines and the
 * closing advice. Nothing is read from disk.
 */
#include "cli/check_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mavo::cli {
namespace {

// ReportOf only copies the path into its text, so no such file need exist. The expected reports
// spell the path out while the expected failures are built from this constant, so the two must be
// changed together.
const std::string kChest = "/home/ann/books.chest";

TEST(CheckReport, SaysInPlainWordsWhatIsDamagedAndWhatToDo) {
  // 360448 bytes are 352 times 1024, hence "352 KB". In "records too", 3 damaged less 1 in files
  // and 2 in records leaves 0 unnamed, so the line about unnamed blocks is absent, yet the record
  // damage alone still leads to the advice to restore the whole chest.
  const struct {
    std::string what;
    keepers::Scrubbed scrubbed;
    std::string out;
    std::optional<std::string> failure;
  } cases[] = {
      {"clean",
       {.bytes = 360448, .damaged = 0, .files = {}},
       "no damage found in 352 KB: every block of /home/ann/books.chest reads back as it was "
       "written.\n",
       std::nullopt},
      {"one block of one file",
       {.bytes = 360448, .damaged = 1, .files = {"ledger.txt"}, .in_files = 1},
       "damage found in 352 KB: 1 block of /home/ann/books.chest no longer reads back as it "
       "was written.\n"
       "The damaged file:\n"
       "  ledger.txt\n"
       "Restore it from a copy of the chest; its other files are intact.\n",
       kChest + " is damaged"},
      {"blocks of two files",
       {.bytes = std::int64_t{3} << 30,
        .damaged = 3,
        .files = {"books/2024.ledger", "notes/grüne Tür.txt"},
        .in_files = 3},
       "damage found in 3 GB: 3 blocks of /home/ann/books.chest no longer read back as they were "
       "written.\n"
       "The damaged files:\n"
       "  books/2024.ledger\n"
       "  notes/grüne Tür.txt\n"
       "Restore them from a copy of the chest; its other files are intact.\n",
       kChest + " is damaged"},
      // Where the filesystem's own records are hit, or the kernel did not
      // name every block, the other files cannot be vouched for.
      {"records too",
       {.bytes = 360448, .damaged = 3, .files = {"ledger.txt"}, .in_files = 1, .in_records = 2},
       "damage found in 352 KB: 3 blocks of /home/ann/books.chest no longer read back as they "
       "were written.\n"
       "The damaged file:\n"
       "  ledger.txt\n"
       "2 blocks of the filesystem's own records are damaged, so other files may be out of "
       "reach.\n"
       "Restore the chest from a copy made while it was closed, or at least the damaged files "
       "from one.\n",
       kChest + " is damaged"},
      {"none named",
       {.bytes = 360448, .damaged = 12, .files = {}},
       "damage found in 352 KB: 12 blocks of /home/ann/books.chest no longer read back as they "
       "were written.\n"
       "The kernel named no file for 12 blocks.\n"
       "Restore the chest from a copy made while it was closed.\n",
       kChest + " is damaged"},
      {"one record",
       {.bytes = 360448, .damaged = 1, .files = {}, .in_files = 0, .in_records = 1},
       "damage found in 352 KB: 1 block of /home/ann/books.chest no longer reads back as it was "
       "written.\n"
       "1 block of the filesystem's own records is damaged, so other files may be out of "
       "reach.\n"
       "Restore the chest from a copy made while it was closed.\n",
       kChest + " is damaged"},
      // A name from the kernel's log reaches the terminal only as a quoted
      // text when it holds a control character.
      {"a name with a line feed",
       {.bytes = 360448, .damaged = 1, .files = {"a\nb"}, .in_files = 1},
       "damage found in 352 KB: 1 block of /home/ann/books.chest no longer reads back as it was "
       "written.\n"
       "The damaged file:\n"
       "  \"a\\nb\"\n"
       "Restore it from a copy of the chest; its other files are intact.\n",
       kChest + " is damaged"},
  };
  // The checks do not stop the loop, so one run shows every row that differs.
  for (const auto& c : cases) {
    const CheckReport report = ReportOf(kChest, c.scrubbed);
    EXPECT_EQ(report.out, c.out) << c.what;
    // An empty optional equals only another empty one, so a clean report that carried an empty
    // message would fail here.
    EXPECT_EQ(report.failure, c.failure) << c.what;
  }
}

}  // namespace
}  // namespace mavo::cli
