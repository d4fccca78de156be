#include "chest/keeper_choice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"

namespace mavo::chest {
namespace {

TEST(Keeper, GoesThroughRootForTheSuperuser) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root";
  EXPECT_EQ(Keeper()->Name(), "root");
}

TEST(Keeper, GoesThroughTheDiskServiceForAnyoneElse) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs only as an ordinary user";
  EXPECT_EQ(Keeper()->Name(), "the desktop's disk service");
}

// Only the effective uid counts: a process whose real uid is 0 but whose
// effective uid is not gets the disk service, and SUDO_UID changes nothing.
TEST(Keeper, LooksAtTheEffectiveUidAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the effective uid";
  {
    const testing::ScopedEnv sudo("SUDO_UID", "0");
    EXPECT_EXIT(
        {
          if (::seteuid(65534) != 0) ::_exit(2);
          ::_exit(Keeper()->Name() == "the desktop's disk service" && ::getuid() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(Keeper()->Name(), "root") << "asked afresh each time";
}

}  // namespace
}  // namespace mavo::chest
