#include "chest/kernel.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "sys/directories.h"
#include "sys/files.h"
#include "sys/running_kernel.h"
#include "text/path.h"
#include "text/quote.h"

namespace mavo::chest {
namespace {

constexpr std::string_view kNoLoopDevice =
    "this kernel has no loop device at all (/dev/loop-control is not there), so a file cannot be "
    "opened as a volume here";
constexpr std::string_view kNoLoopDriver =
    "the loop driver is not in the running kernel, so a file cannot be mapped as a volume";

// Why the driver is missing when the kernel on disk is not the one running.
std::string NotRestarted(const MissingModules& modules) {
  return ".\nThis machine is running " + text::ShownName(modules.running) +
         " and the modules on disk are for " + modules.on_disk +
         ": it was updated and has not been restarted since, and every driver that was not\n"
         "already loaded is gone until it is. Restarting puts them back";
}

}  // namespace

text::Result<void> Ready(const sys::Root& root) {
  if (!sys::Exists(root("/dev/loop-control"))) return text::Fail(std::string(kNoLoopDevice));
  if (hasLoopDriver(root)) return {};
  std::string message(kNoLoopDriver);
  const MissingModules modules = modulesMissing(root);
  if (modules.missing) message += NotRestarted(modules);
  return text::Fail(std::move(message));
}

bool hasLoopDriver(const sys::Root& root) {
  // Without the list there is no telling; let the attach itself find out.
  const text::Result<std::vector<std::string>> drivers = sys::BlockDrivers(root);
  if (!drivers) return true;
  return std::find(drivers->begin(), drivers->end(), "loop") != drivers->end();
}

MissingModules modulesMissing(const sys::Root& root) {
  const text::Result<std::string> release = sys::KernelRelease(root);
  if (!release) return {};
  const std::string& running = *release;
  if (sys::Exists(root(text::CleanPath("/lib/modules/" + running)))) {
    return {.running = running, .on_disk = running, .missing = false};
  }
  const std::vector<std::string> names = sys::SortedNames(root("/lib/modules"));
  if (names.empty()) return {.running = running, .on_disk = "nothing", .missing = true};
  std::string on_disk;
  for (const std::string& name : names) {
    if (!on_disk.empty()) on_disk += ", ";
    on_disk += text::ShownName(name);
  }
  return {.running = running, .on_disk = on_disk, .missing = true};
}

}  // namespace mavo::chest
