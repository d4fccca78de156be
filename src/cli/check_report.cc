/*
 * Turns a scrub's figures into the text for standard output and, when blocks are damaged, a
 * failure message. Damaged blocks fall into three groups: in files, in the filesystem's own
 * records, and unnamed. Restoring single files is advised only when the last two groups are empty.
 */
#include "cli/check_report.h"

#include <algorithm>

#include "size/size.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

// "1 block", "2 blocks".
std::string Blocks(std::int64_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); }

}  // namespace

CheckReport ReportOf(const std::string& path, const keepers::Scrubbed& s) {
  const std::string read = size::Write(s.bytes);
  // No failure message is set here, so CheckChest fails after a clean scrub only if the outcome
  // carries an error.
  if (s.damaged <= 0) {
    return {"no damage found in " + read + ": every block of " + path +
                " reads back as it was written.\n",
            std::nullopt};
  }
  std::string out = "damage found in " + read + ": " + Blocks(s.damaged) + " of " + path +
                    (s.damaged == 1 ? " no longer reads back as it was written.\n"
                                    : " no longer read back as they were written.\n");
  if (!s.files.empty()) {
    out += s.files.size() == 1 ? "The damaged file:\n" : "The damaged files:\n";
    // The names come from the kernel's log, as the chest's user chose them.
    for (const std::string& file : s.files) out += "  " + text::ShownName(file) + "\n";
  }
  if (s.in_records > 0) {
    out += Blocks(s.in_records) + " of the filesystem's own records " +
           (s.in_records == 1 ? "is" : "are") + " damaged, so other files may be out of reach.\n";
  }
  // With 12 damaged and none placed, 12 are unnamed. The floor of 0 covers placed counts that
  // exceed the total.
  const std::int64_t unnamed = std::max<std::int64_t>(0, s.damaged - s.in_files - s.in_records);
  if (unnamed > 0) {
    out += "The kernel named no file for " + Blocks(unnamed) + ".\n";
  }
  if (s.in_records == 0 && unnamed == 0) {
    out += "Restore " + std::string(s.files.size() == 1 ? "it" : "them") +
           " from a copy of the chest; its other files are intact.\n";
  } else {
    out += "Restore the chest from a copy made while it was closed";
    out += s.files.empty() ? ".\n" : ", or at least the damaged files from one.\n";
  }
  // No full stop or line feed, because Reported may append "; " and a further error.
  return {out, path + " is damaged"};
}

}  // namespace mavo::cli
