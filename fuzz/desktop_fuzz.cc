// What the desktop keeper reads from udisksctl: any output (after a first
// byte that picks the prefix and whether the run failed) yields a device
// node that stands in the output and begins with the prefix, or none; a
// mount point taken from after the last " at "; or the keeper's own message.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "keepers/desktop.h"
#include "testing/acting_for.h"
#include "testing/recording_runner.h"
#include "testing/this_machine.h"
#include "text/white_space.h"

namespace {

using mavo::fuzz::Require;

bool IsDeviceByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-';
}

// No device is a valid result, so an empty answer passes; the checks below judge only a node that
// was picked.
void PicksADeviceNode(std::string_view output, std::string_view prefix) {
  const std::string device = mavo::keepers::lastDevice(output, prefix);
  if (device.empty()) return;
  // Five is the length of "/dev/". Under the short prefix, a bare "/dev/" is therefore refused,
  // while "/dev/loop" with nothing after it passes under the long one.
  Require(device.starts_with(prefix) && device.size() > 5, "the device begins with the prefix",
          device);
  Require(output.find(device) != std::string_view::npos, "the device stands in the output", device);
  // Skipping five characters leaves "loop0" of "/dev/loop0". The size check above has to come
  // first, since substr throws when it starts past the end.
  for (const char c : std::string_view(device).substr(5)) {
    Require(IsDeviceByte(c), "the device holds only the pattern's characters", device);
  }
}

void ReadsTheMountPoint(const std::string& output, bool fails) {
  mavo::testing::RecordingRunner runner;
  if (fails) {
    // The input goes into both arguments, so a "NotAuthorized" in it stands in each of them.
    runner.Refuse(output, "udisksctl: " + output);
  } else {
    runner.Succeed(output);
  }
  mavo::keepers::desktop keeper(runner, mavo::testing::ThisMachine());
  const mavo::text::Result<std::string> point =
      keeper.Mount("/dev/dm-0", mavo::testing::ItselfAs(1000), mavo::keepers::Access::kReadWrite);
  if (fails) {
    Require(!point, "a failed run fails the step", output);
    // Comparing the two for equality catches both mistakes: the word without the session message,
    // and the session message without the word.
    const bool refused = output.find("NotAuthorized") != std::string::npos;
    Require(refused == point.error().message().starts_with("this is not an active local session"),
            "a refusal is told apart by its word", output);
    return;
  }
  // Searching from the end matters when " at " occurs twice: in "Mounted x at /m at b." the mount
  // point has to be found from "b" on, not from "/m".
  const std::size_t at = output.rfind(" at ");
  if (at == std::string::npos) {
    Require(!point && point.error().message() ==
                          "the disk service did not say where it mounted it: " + output,
            "an output without \" at \" is reported whole", output);
    return;
  }
  Require(point.has_value(), "an output with \" at \" gives a mount point", output);
  // An empty mount point passes this check and the next, because find matches an empty string at
  // any position up to the end.
  Require(!point->ends_with('.'), "the mount point loses its final full stops", *point);
  Require(output.find(*point, at + 4) != std::string::npos,
          "the mount point comes after the last \" at \"", *point);
}

// Takes the raw output as a device name, so even an empty text or one of arbitrary bytes must give
// a non-empty last element.
void NamesTheObject(std::string_view device) {
  const std::string path = mavo::keepers::objectPath(device);
  constexpr std::string_view kBase = "/org/freedesktop/UDisks2/block_devices/";
  Require(path.starts_with(kBase) && path.size() > kBase.size(), "the object path has its base",
          path);
  for (const char c : std::string_view(path).substr(kBase.size())) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    Require(plain || c == '_', "an object path element holds letters, digits and _", path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mavo::fuzz::Reader in(data, size);
  const std::uint8_t shape = in.Byte();
  // Rest keeps NUL bytes, which Text would have stopped at.
  const std::string output(in.Rest());
  PicksADeviceNode(output, (shape & 1) != 0 ? "/dev/loop" : "/dev/");
  ReadsTheMountPoint(output, (shape & 2) != 0);
  NamesTheObject(output);
  return 0;
}
