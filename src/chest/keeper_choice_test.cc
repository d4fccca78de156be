#include "chest/keeper_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sys/owner.h"
#include "testing/acting_for.h"
#include "testing/this_machine.h"

namespace mavo::chest {
namespace {

TEST(Keeper, GoesThroughRootForTheSuperuserAndTheDiskServiceForAnyoneElse) {
  const sys::User ann{.uid = 1000, .gid = 1000, .groups = {1000}, .name = "ann", .home = "/"};
  const std::pair<sys::Owner, std::string> cases[] = {
      {testing::ItselfAs(0, "root", true), "root"},
      // Root running for a user does the steps itself, as that user.
      {{.uid = 1000, .name = "ann", .superuser = true, .acted_for = ann}, "root"},
      {testing::ItselfAs(1000, "ann"), "the desktop's disk service"},
      {testing::ItselfAs(0, "root"), "the desktop's disk service"},
  };
  for (const auto& [owner, name] : cases) {
    const sys::Interrupt interrupt;
    const Chosen chosen(owner, interrupt, testing::ThisMachine());
    EXPECT_EQ(chosen.keeper().Name(), name) << owner.uid << (owner.superuser ? " as root" : "");
  }
}

}  // namespace
}  // namespace mavo::chest
