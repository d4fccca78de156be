// The readiness check over a kernel built from the input: /proc/devices,
// the running release and the entries of /lib/modules. Whatever they hold,
// the check ends in one of its three answers and the modules report agrees
// with what is on disk.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chest/kernel.h"
#include "fuzz/check.h"
#include "testing/fixture_tree.h"
#include "text/white_space.h"

namespace {

using mavo::fuzz::Require;

// Compared with the start of Ready's message, and its length tells whether an explanation follows,
// so it must match that wording exactly.
constexpr std::string_view kNoDriver =
    "the loop driver is not in the running kernel, so a file cannot be mapped as a volume";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mavo::fuzz::Reader in(data, size);
  mavo::testing::FixtureTree tree;
  // Bit 0 gives a release, bit 1 a /lib/modules, bits 2 and 3 up to three entries in it, bit 6 a
  // driver list. 0x4B sets up all of them, with two entries.
  const std::uint8_t shape = in.Byte();
  const bool has_release = (shape & 1) != 0;
  const bool has_modules = (shape & 2) != 0;
  // Taken even when no release is written, so that flipping bit 0 does not shift the names and the
  // driver list that follow.
  const std::string release(in.Text());
  if (has_release) tree.File("/proc/sys/kernel/osrelease", release);
  std::vector<std::string> on_disk;
  if (has_modules) tree.Dir("/lib/modules");
  for (int i = (shape >> 2) % 4; i > 0 && has_modules; --i) {
    const std::string name = in.Name();
    // A repeated name still uses up a turn, so there can be fewer entries than the shape asks for.
    // Kept twice, it would appear twice in the list expected below.
    if (std::find(on_disk.begin(), on_disk.end(), name) != on_disk.end()) continue;
    on_disk.push_back(name);
    tree.Dir("/lib/modules/" + name);
  }
  std::sort(on_disk.begin(), on_disk.end());
  const bool has_devices = (shape & 0x40) != 0;
  // Rest uses up the input, so the driver list has to be read after the names.
  if (has_devices) tree.File("/proc/devices", in.Rest());
  tree.File("/dev/loop-control", "");

  const bool driver = mavo::chest::hasLoopDriver(tree.prefix());
  // Binds only when /proc/devices is absent; with the file there, either answer is accepted here
  // and Ready is held to it below.
  Require(has_devices || driver, "an unreadable driver list counts as the loop driver");

  const mavo::chest::MissingModules modules = mavo::chest::modulesMissing(tree.prefix());
  if (!has_release) {
    Require(modules.running.empty() && modules.on_disk.empty() && !modules.missing,
            "an unreadable release finds nothing missing", modules.on_disk);
  } else {
    Require(modules.running == mavo::text::Trim(release), "the release is read trimmed",
            modules.running);
  }
  // Without a release both fields are empty, so that case passes here too.
  if (!modules.missing) {
    Require(modules.running == modules.on_disk, "modules on disk name the running release",
            modules.on_disk);
  } else {
    // Builds the expected report from the sorted names: entries "b" and "a" give "a, b", and an
    // empty or absent /lib/modules gives "nothing".
    std::string listed;
    for (const std::string& name : on_disk) listed += (listed.empty() ? "" : ", ") + name;
    if (listed.empty()) listed = "nothing";
    Require(modules.on_disk == listed, "every entry of /lib/modules is listed in byte order",
            modules.on_disk);
  }

  const mavo::text::Result<void> ready = mavo::chest::Ready(tree.prefix());
  Require(ready.has_value() == driver, "the check passes exactly when the driver is there");
  if (!ready) {
    const std::string& message = ready.error().message();
    Require(message.starts_with(kNoDriver), "a missing driver is said first", message);
    // The message is already known to begin with kNoDriver, so being longer means that something
    // was added after it.
    Require((message.size() > kNoDriver.size()) == modules.missing,
            "the explanation comes exactly when the release's modules are gone", message);
  }
  return 0;
}
