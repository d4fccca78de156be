/*
 * Drives the system's losetup to attach, list and detach loop devices, and reads sysfs to learn
 * whether one still has a file behind it. Letting go starts either from the backing file, in
 * DetachAllOf, or from the device names that a LoopDevicesReleased holds. A failed attach or
 * detach is recorded as a failure of the running test, not thrown.
 */
#include "testing/loop_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "sys/files.h"
#include "testing/run_program.h"
#include "text/path.h"
#include "text/white_space.h"

namespace mavo::testing {
namespace {

// Whether the kernel still shows a file behind the loop device.
bool Backed(const std::string& device) {
  // A failed read, or one that gives only white space, counts as not backed.
  const auto backing =
      sys::ReadFile("/sys/block/" + text::LastElement(device) + "/loop/backing_file");
  return backing && !text::Trim(*backing).empty();
}

void Detach(const std::string& device) {
  const ProgramResult r = RunProgram({RealLosetup(), "-d", device});
  EXPECT_EQ(r.exit_code, 0) << "losetup -d " << device << ": " << r.err;
}

}  // namespace

std::string RealLosetup() {
  for (const char* path : {"/usr/sbin/losetup", "/sbin/losetup"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

std::vector<std::string> LoopDevicesOf(const std::string& file) {
  std::vector<std::string> devices;
  const std::string losetup = RealLosetup();
  // Without losetup the list is empty, and DetachAllOf then does nothing.
  if (losetup.empty()) return devices;
  std::istringstream lines(RunProgram({losetup, "-l", "-n", "-O", "NAME", "-j", file}).out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) devices.push_back(line);
  }
  return devices;
}

std::string AttachForReal(const std::string& file) {
  const ProgramResult r = RunProgram({RealLosetup(), "--find", "--show", file});
  std::string device(text::Trim(r.out));
  if (r.exit_code != 0 || !device.starts_with("/dev/loop")) {
    ADD_FAILURE() << "losetup --find --show " << file << ": " << r.err;
    return "";
  }
  return device;
}

void DetachAllOf(const std::string& file) {
  for (const std::string& device : LoopDevicesOf(file)) Detach(device);
}

LoopDevicesReleased::~LoopDevicesReleased() {
  for (const std::string& device : devices_) {
    // An empty name is what a failed AttachForReal gives, and a device the test has let go of
    // shows no file; calling Detach for either would add a failure of its own.
    if (!device.empty() && Backed(device)) Detach(device);
  }
}

}  // namespace mavo::testing
