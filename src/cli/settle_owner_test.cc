#include "cli/settle_owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sys/own_executable.h"
#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"

namespace mavo::cli {
namespace {

TEST(DecimalUid, ReadsPlainDecimalDigitsUpToTheLargestUid) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"1000", 1000},
      {"0", 0},
      {"2147483647", 2147483647},
      {"0001000", 1000},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"-0", std::nullopt},
      {"4294967295", std::nullopt},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 1000", std::nullopt},
      {"1000 ", std::nullopt},
      {"10a", std::nullopt},
      {"١٢", std::nullopt},  // Arabic-Indic digits are not ASCII digits
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(DecimalUid(text), want) << '"' << text << '"';
}

// The path this test runs as, which sudo would name first in SUDO_COMMAND.
std::string ThisExecutable() {
  const std::optional<std::string> self = sys::OwnExecutable();
  EXPECT_TRUE(self);
  return self.value_or("");
}

// Only a SUDO_COMMAND that sudo set for this very program counts: one that
// names it first, by any path to the same file; not a shell sudo started,
// from which the tool was run later, nor another program, nor a copy.
TEST(SudoRanThisTool, OnlyWhenSudoCommandNamesThisVeryExecutable) {
  const testing::FixtureTree tree;
  const std::string self = ThisExecutable();
  ASSERT_EQ(::symlink(self.c_str(), tree("/linked").c_str()), 0);
  std::filesystem::copy_file(self, tree("/copy"));
  ::chmod(tree("/copy").c_str(), 0755);
  const struct {
    const char* what;
    std::optional<std::string> command;
    bool ran;
  } cases[] = {
      {"the tool alone", self, true},
      {"the tool with its arguments", self + " open /home/ann/books.chest", true},
      {"the tool through a link", tree("/linked") + " status", true},
      {"a shell (sudo -i, sudo -s)", "/bin/bash", false},
      {"a shell told to run the tool", "/bin/sh -c " + self + " status", false},
      {"another program", "/usr/bin/env " + self, false},
      {"a copy of the tool", tree("/copy") + " status", false},
      {"a name without its path", "mavo-chest status", false},
      {"a path that is not there", tree("/none") + " status", false},
      {"empty", "", false},
      {"missing", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SudoRanThisTool(c.command ? c.command->c_str() : nullptr), c.ran) << c.what;
  }
}

// SUDO_UID speaks for another user only to root, only in plain digits, and
// only for a user the user database knows; root's own uid is root itself.
TEST(SettleOwner, TakesSudoUidAsRootWhenItNamesAKnownUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "SUDO_UID counts only for root";
  constexpr uid_t kNobody = 65534;
  const testing::ScopedEnv command("SUDO_COMMAND", ThisExecutable() + " open /x.chest");
  struct Case {
    std::optional<std::string> sudo_uid;
    std::optional<uid_t> acted_for;  // nothing: root acts for itself
    std::string refusal;             // empty: settled
  };
  const std::vector<Case> cases = {
      {"65534", kNobody, ""},
      {"0", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
      {"-1", std::nullopt, "SUDO_UID names no one I can act for: \"-1\" is no user id"},
      {"", std::nullopt, "SUDO_UID names no one I can act for: \"\" is no user id"},
      {"1000x", std::nullopt, "SUDO_UID names no one I can act for: \"1000x\" is no user id"},
      {"2147483000", std::nullopt,
       "SUDO_UID names no one I can act for: there is no user with uid 2147483000"},
  };
  for (const Case& c : cases) {
    const testing::ScopedEnv sudo("SUDO_UID", c.sudo_uid);
    const std::string label = c.sudo_uid ? "\"" + *c.sudo_uid + "\"" : "unset";
    const text::Result<sys::Owner> owner = SettleOwner();
    if (!c.refusal.empty()) {
      EXPECT_EQ(owner ? "" : owner.error().message(), c.refusal) << label;
      continue;
    }
    ASSERT_TRUE(owner) << label << ": " << owner.error().message();
    EXPECT_TRUE(owner->superuser) << label;
    ASSERT_EQ(owner->acted_for.has_value(), c.acted_for.has_value()) << label;
    if (c.acted_for) {
      EXPECT_EQ(owner->uid, *c.acted_for) << label;
      EXPECT_EQ(owner->acted_for->uid, *c.acted_for) << label;
      // The name the mount point is named after comes from the same look-up.
      EXPECT_EQ(owner->name, owner->acted_for->name) << label;
      EXPECT_FALSE(owner->name.empty()) << label;
    } else {
      EXPECT_EQ(owner->uid, ::getuid()) << label;
      EXPECT_EQ(owner->name, "root") << label;
    }
  }
}

// In the shell a `sudo -i` leaves an administrator, SUDO_UID is still set,
// and whatever root runs there is root's own work: the tool acts for root,
// however plainly SUDO_UID names a user, unless sudo started the tool
// itself.
TEST(SettleOwner, ActsForRootWhenSudoStartedSomethingElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "SUDO_UID counts only for root";
  const testing::ScopedEnv sudo("SUDO_UID", "65534");
  for (const std::optional<std::string>& command : std::vector<std::optional<std::string>>{
           "/bin/bash", "/usr/bin/env mavo-chest open /x.chest", "", std::nullopt}) {
    const testing::ScopedEnv set("SUDO_COMMAND", command);
    const std::string label = command ? "\"" + *command + "\"" : "unset";
    const text::Result<sys::Owner> owner = SettleOwner();
    ASSERT_TRUE(owner) << label << ": " << owner.error().message();
    EXPECT_FALSE(owner->ActsForAUser()) << label;
    EXPECT_EQ(owner->uid, 0u) << label;
  }
  // Nor is a SUDO_UID that names no one refused then: it is not read.
  const testing::ScopedEnv garbled("SUDO_UID", "1000x");
  const testing::ScopedEnv shell("SUDO_COMMAND", "/bin/bash");
  EXPECT_TRUE(SettleOwner());
}

// Anyone can set SUDO_UID; without root it must not make anyone else the
// owner. The check runs in a child that gives up root for good.
TEST(SettleOwner, IgnoresSudoUidWithoutRoot) {
  constexpr uid_t kUser = 54321;
  const testing::ScopedEnv sudo("SUDO_UID", "0");
  const auto settled_as_itself = [](uid_t uid) {
    const text::Result<sys::Owner> owner = SettleOwner();
    return owner && owner->uid == uid && !owner->superuser && !owner->ActsForAUser();
  };
  if (::geteuid() == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) {
        ::_exit(2);
      }
      ::_exit(settled_as_itself(kUser) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(settled_as_itself(::getuid()));
  }
}

// Only the effective uid makes root: a process whose real uid is 0 but whose
// effective uid is not does no privileged step itself, and SUDO_UID changes
// nothing for it.
TEST(SettleOwner, LooksAtTheEffectiveUidForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the effective uid";
  const testing::ScopedEnv sudo("SUDO_UID", "65534");
  const testing::ScopedEnv command("SUDO_COMMAND", ThisExecutable());
  EXPECT_EXIT(
      {
        if (::seteuid(65534) != 0) ::_exit(2);
        const text::Result<sys::Owner> owner = SettleOwner();
        ::_exit(owner && !owner->superuser && !owner->ActsForAUser() && owner->uid == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mavo::cli
