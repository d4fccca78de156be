#include "cli/status.h"

#include <unistd.h>

#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "size/size.h"
#include "sys/free_space.h"
#include "sys/output.h"
#include "text/quote.h"

namespace mavo::cli {

std::string StatusRecord(const chest::Listed& listed, std::optional<std::int64_t> room) {
  using text::ShownName;
  const chest::Opened& opened = listed.opened;
  std::string state;
  if (opened.Clear.empty()) {
    state = ", locked";
  } else if (opened.Mount.empty()) {
    state = " -> " + ShownName(opened.Clear) + ", not mounted";
  } else {
    state = " -> " + ShownName(opened.Clear) + " at " + ShownName(opened.Mount);
    // A read-only chest has no room for anything.
    if (room && !listed.read_only) state += ", room for " + size::Write(*room);
  }
  if (listed.read_only) state += ", read-only";
  const std::string file = ShownName(opened.Path) + (listed.removed ? " (deleted)" : "");
  return file + "\n  " + ShownName(opened.Loop) + state + "\n";
}

std::string StatusReport(const sys::Owner& owner, const sys::Prefix& prefix) {
  std::string report;
  int others = 0;
  for (const chest::Listed& listed : chest::Listing(prefix)) {
    const chest::Opened& opened = listed.opened;
    // Only a loop device with nothing stacked on it can be no chest, and its
    // file says which. A removed file can no longer be read by its name,
    // which leads nowhere now or to another file: it stays on the list,
    // marked as removed, rather than be judged by whatever bears the name.
    if (opened.Clear.empty() && !listed.removed &&
        chest::ReadLuksHeader(opened.Path, owner).NoChest()) {
      ++others;
      continue;
    }
    // Counted as make counts it; a mount point that cannot be looked at
    // (no search permission on the way) leaves the figure out.
    std::optional<std::int64_t> room;
    if (!opened.Mount.empty()) room = sys::FreeSpace(prefix(opened.Mount));
    report += StatusRecord(listed, room);
  }
  if (report.empty()) report = "nothing is open.\n";
  if (others == 1) report += "1 other loop device holds no chest.\n";
  if (others > 1) report += std::to_string(others) + " other loop devices hold no chest.\n";
  return report;
}

text::Result<void> status(const sys::Owner& owner, const sys::Prefix& prefix) {
  // One write for the whole list keeps each chest's two lines together.
  sys::WriteOut(STDOUT_FILENO, StatusReport(owner, prefix));
  return {};
}

}  // namespace mavo::cli
