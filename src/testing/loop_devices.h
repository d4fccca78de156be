// Loop devices that tests attach for real (as root), and let go of again
// however the test ends, so that no run leaves one behind for the next.
#pragma once

#include <string>
#include <vector>

namespace mavo::testing {

// The system's losetup, found where Debian keeps it whatever PATH says, or ""
// when it is missing.
[[nodiscard]] std::string RealLosetup();

// The loop devices the kernel shows backed by file, as losetup lists them.
[[nodiscard]] std::vector<std::string> LoopDevicesOf(const std::string& file);

// Attaches file to the first free loop device; the device, or "" (and a
// failed test) when that did not work.
[[nodiscard]] std::string AttachForReal(const std::string& file);

// Lets go of every loop device backed by file; the test fails for one that
// stays.
void DetachAllOf(const std::string& file);

// Loop devices the test attached, let go of when it ends unless the test did
// so itself; the test fails when one cannot be.
class LoopDevicesReleased {
 public:
  explicit LoopDevicesReleased(std::string device) : devices_{std::move(device)} {}
  explicit LoopDevicesReleased(std::vector<std::string> devices) : devices_(std::move(devices)) {}
  LoopDevicesReleased(const LoopDevicesReleased&) = delete;
  LoopDevicesReleased& operator=(const LoopDevicesReleased&) = delete;
  ~LoopDevicesReleased();

 private:
  std::vector<std::string> devices_;
};

}  // namespace mavo::testing
