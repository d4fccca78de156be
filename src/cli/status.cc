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

text::Result<void> status() {
  const std::vector<chest::Opened> list = chest::Openings();
  if (list.empty()) sys::WriteOut(STDOUT_FILENO, "nothing is open.\n");
  // One write per chest keeps its two lines together.
  for (const chest::Opened& opened : list) sys::WriteOut(STDOUT_FILENO, StatusRecord(opened));
  return {};
}

}  // namespace mavo::cli
