#include "chest/keeper_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "keepers/deadlines.h"
#include "sys/interrupts.h"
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

// The programs on the owner's own chest file run as the user root works for,
// and as the tool itself for anyone else; the keeper's as the tool.
TEST(Chosen, RunsTheProgramsOnTheOwnersFileAsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  const struct {
    sys::Owner owner;
    std::string uid;  // whom the runner's programs run as
  } cases[] = {
      {testing::ItselfAs(0, "root", true), "0"},
      {testing::ActingForAUser(), std::to_string(testing::kActedFor)},
  };
  for (const auto& c : cases) {
    const sys::Interrupt interrupt;
    Chosen chosen(c.owner, interrupt, testing::ThisMachine());
    const keepers::Ran ran =
        chosen.runner().Run(std::nullopt, "id", {"-u"}, sys::Group::kTool, keepers::kDeviceStep);
    ASSERT_FALSE(ran.error) << ran.error->message();
    EXPECT_EQ(ran.output, c.uid) << c.owner.uid;
  }
}

}  // namespace
}  // namespace mavo::chest
