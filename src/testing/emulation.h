// What tests need to know when they run under a user-mode emulator, as the
// armhf tests do under qemu-arm on the build machines.
#pragma once

#include <string>
#include <string_view>

namespace mavo::testing {

// Whether posix_spawn hands back the error of a program that could not be
// started. Under qemu-user it cannot: the emulator runs the vfork-style clone
// that posix_spawn relies on as a plain fork, so the failure only shows as the
// child's exit status 127. Found out once, by trying to start a directory.
[[nodiscard]] bool SpawnReportsStartFailures();

// A program's standard error less the line that qemu-user adds when the
// program it emulates dies of a signal that dumps core ("qemu: uncaught
// target signal 3 (Quit) - core dumped"); elsewhere the text as it is.
[[nodiscard]] std::string WithoutEmulatorNotes(std::string_view err);

}  // namespace mavo::testing

// Skips a test that checks how a failed start is worded where that failure
// cannot reach the tool.
#define SKIP_UNLESS_SPAWN_REPORTS_START_FAILURES()                                      \
  if (!::mavo::testing::SpawnReportsStartFailures())                                    \
  GTEST_SKIP() << "a failed start is not reported by posix_spawn here (qemu-user runs " \
                  "its vfork as a fork)"
