/*
 * Checks how the text of SUDO_UID is parsed and when it decides the owner. The parser runs over a
 * table of texts, while owner() runs with the variable set, malformed or unset, each case holding
 * its own ScopedEnv. The effective uid picks the path: the root cases are skipped without root,
 * and the case without root forks a child when the test itself is root.
 */
#include "cli/owner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"

namespace mavo::cli {
namespace {

TEST(DecimalUid, ReadsPlainDecimalDigitsUpToTheLargestUid) {
  // 2147483648 is the first value past the limit; 4294967295 would become -1 if it were merely
  // cast to 32 bits.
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

TEST(Owner, TakesSudoUidAsRootWhenItNamesAUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "SUDO_UID counts only for root";
  const auto real = static_cast<std::int32_t>(::getuid());
  const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases = {
      {"1000", 1000}, {"0", 0},   {"-1", real},         {"+5", real},
      {"x", real},    {"", real}, {std::nullopt, real},
  };
  for (const auto& [value, want] : cases) {
    const testing::ScopedEnv sudo("SUDO_UID", value);
    EXPECT_EQ(owner(), want) << (value ? "\"" + *value + "\"" : "unset");
  }
}

// Anyone can set SUDO_UID; without root it must not make anyone else the
// owner. The check runs in a child that gives up root for good.
TEST(Owner, IgnoresSudoUidWithoutRoot) {
  constexpr uid_t kUser = 54321;
  const testing::ScopedEnv sudo("SUDO_UID", "1000");
  if (::geteuid() == 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group ids go first, since a process that has given up uid 0 may no longer change them.
      // Exit status 2 tells a failure here from a wrong owner(), which gives 1.
      if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) {
        ::_exit(2);
      }
      ::_exit(owner() == static_cast<std::int32_t>(kUser) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_EQ(owner(), static_cast<std::int32_t>(::getuid()));
  }
}

}  // namespace
}  // namespace mavo::cli
