#include "cli/status.h"

#include <unistd.h>

#include <vector>

#include "chest/discovery.h"
#include "sys/output.h"
#include "text/quote.h"

namespace mavo::cli {

std::string StatusRecord(const chest::Opened& opened) {
  using text::ShownName;
  const std::string mount = opened.Mount.empty() ? "not mounted" : ShownName(opened.Mount);
  return ShownName(opened.Path) + "\n  " + ShownName(opened.Loop) + " -> " +
         ShownName(opened.Clear) + " at " + mount + "\n";
}

std::string StatusReport(const sys::Root& root) {
  const std::vector<chest::Opened> list = chest::Openings(root);
  if (list.empty()) return "nothing is open.\n";
  std::string report;
  for (const chest::Opened& opened : list) report += StatusRecord(opened);
  return report;
}

text::Result<void> status() {
  // One write for the whole list keeps each chest's two lines together.
  sys::WriteOut(STDOUT_FILENO, StatusReport());
  return {};
}

}  // namespace mavo::cli
