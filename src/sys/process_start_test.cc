#include "sys/process_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/this_machine.h"

namespace mavo::sys {
namespace {

// The fixture cases are in the desktop keeper's tests, which name this
// process to polkit by what is read here; this one holds the reading to the
// kernel's own file.
TEST(ThisProcessStart, ReadsThisProcessFromTheKernel) {
  const std::optional<ProcessStart> start = ThisProcessStart(testing::ThisMachine());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->pid, std::to_string(::getpid()));
  // The same process every time it is asked.
  const std::optional<ProcessStart> again = ThisProcessStart(testing::ThisMachine());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->start_time, start->start_time);
}

}  // namespace
}  // namespace mavo::sys
