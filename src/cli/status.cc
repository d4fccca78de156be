#include "cli/status.h"

#include <unistd.h>

#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "sys/output.h"
#include "text/quote.h"

namespace mavo::cli {

std::string StatusRecord(const chest::Opened& opened) {
  using text::ShownName;
  std::string state;
  if (opened.Clear.empty()) {
    state = ", locked";
  } else if (opened.Mount.empty()) {
    state = " -> " + ShownName(opened.Clear) + ", not mounted";
  } else {
    state = " -> " + ShownName(opened.Clear) + " at " + ShownName(opened.Mount);
  }
  return ShownName(opened.Path) + "\n  " + ShownName(opened.Loop) + state + "\n";
}

std::string StatusReport(const sys::Owner& owner, const sys::Root& root) {
  std::string report;
  int others = 0;
  for (const chest::Opened& opened : chest::Openings(root)) {
    if (opened.Clear.empty()) {
      if (chest::ReadLuksHeader(opened.Path, owner).NoChest()) {
        ++others;
        continue;
      }
    }
    report += StatusRecord(opened);
  }
  if (report.empty()) report = "nothing is open.\n";
  if (others == 1) report += "1 other loop device holds no chest.\n";
  if (others > 1) report += std::to_string(others) + " other loop devices hold no chest.\n";
  return report;
}

text::Result<void> status(const sys::Owner& owner) {
  // One write for the whole list keeps each chest's two lines together.
  sys::WriteOut(STDOUT_FILENO, StatusReport(owner));
  return {};
}

}  // namespace mavo::cli
