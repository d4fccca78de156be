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

constexpr std::string_view kNoDeviceMapper =
    "the device-mapper is not in the running kernel, and no module on disk adds it, so a chest "
    "cannot be unlocked here";
constexpr std::string_view kNoCryptTarget =
    "the running kernel's device-mapper has no crypt target (dm-crypt), and no module on disk "
    "adds it, so a chest cannot be unlocked here";

// Why the driver is missing when the kernel on disk is not the one running.
std::string NotRestarted(const MissingModules& modules) {
  return ".\nThis machine is running " + text::ShownName(modules.running) +
         " and the modules on disk are for " + modules.on_disk +
         ": it was updated and has not been restarted since, and every driver that was not\n"
         "already loaded is gone until it is. Restarting puts them back";
}

}  // namespace

text::Result<void> Ready(const sys::Prefix& prefix) {
  if (!sys::Exists(prefix("/dev/loop-control"))) return text::Fail(std::string(kNoLoopDevice));
  if (hasLoopDriver(prefix)) return CanUnlock(prefix);
  std::string message(kNoLoopDriver);
  const MissingModules modules = modulesMissing(prefix);
  if (modules.missing) message += NotRestarted(modules);
  return text::Fail(std::move(message));
}

text::Result<void> CanUnlock(const sys::Prefix& prefix) {
  const text::Result<std::vector<std::string>> misc = sys::MiscDevices(prefix);
  const bool mapper =
      !misc || std::find(misc->begin(), misc->end(), "device-mapper") != misc->end();
  // A module's name in the running kernel says nothing about the modules
  // on disk, which may be for a release it is not (updated, not restarted).
  const text::Result<std::string> release = sys::KernelRelease(prefix);
  const auto on_disk = [&](std::string_view module) {
    if (!release) return true;
    const text::Result<bool> there = sys::ModuleOnDisk(*release, module, prefix);
    // Lists that cannot be read say nothing, unless there are no modules
    // for this release at all: then nothing can be loaded.
    return there ? *there : !modulesMissing(prefix).missing;
  };
  if (!mapper && !on_disk("dm-mod")) {
    std::string message(kNoDeviceMapper);
    const MissingModules modules = modulesMissing(prefix);
    if (modules.missing && modules.on_disk != "nothing") {
      message = "the device-mapper is not in the running kernel, so a chest cannot be unlocked";
      message += NotRestarted(modules);
    }
    return text::Fail(std::move(message));
  }
  // The crypt target is loaded on first use, so only a module that is
  // neither in the kernel nor on disk is missing for sure. A kernel that has
  // the device-mapper built in and no modules on disk may have it built in
  // too: there is no telling.
  if (sys::ModuleLoaded("dm-crypt", prefix)) return {};
  if (!release) return {};
  const text::Result<bool> crypt = sys::ModuleOnDisk(*release, "dm-crypt", prefix);
  if (!crypt || *crypt) return {};
  return text::Fail(std::string(kNoCryptTarget));
}

bool hasLoopDriver(const sys::Prefix& prefix) {
  // Without the list there is no telling; let the attach itself find out.
  const text::Result<std::vector<std::string>> drivers = sys::BlockDrivers(prefix);
  if (!drivers) return true;
  return std::find(drivers->begin(), drivers->end(), "loop") != drivers->end();
}

MissingModules modulesMissing(const sys::Prefix& prefix) {
  const text::Result<std::string> release = sys::KernelRelease(prefix);
  if (!release) return {};
  const std::string& running = *release;
  if (sys::Exists(prefix(text::CleanPath("/lib/modules/" + running)))) {
    return {.running = running, .on_disk = running, .missing = false};
  }
  const std::vector<std::string> names = sys::SortedNames(prefix("/lib/modules"));
  if (names.empty()) return {.running = running, .on_disk = "nothing", .missing = true};
  std::string on_disk;
  for (const std::string& name : names) {
    if (!on_disk.empty()) on_disk += ", ";
    on_disk += text::ShownName(name);
  }
  return {.running = running, .on_disk = on_disk, .missing = true};
}

}  // namespace mavo::chest
