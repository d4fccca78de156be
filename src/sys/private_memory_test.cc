#include "sys/private_memory.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/files.h"

namespace mavo::sys {
namespace {

// Run in a child, as an ordinary user when the test is root: the tool must
// still find its own executable and read its mount table afterwards.
int CheckedInChild() {
  if (::geteuid() == 0 && (::setresgid(54321, 54321, 54321) != 0 || ::setgroups(0, nullptr) != 0 ||
                           ::setresuid(54321, 54321, 54321) != 0)) {
    return 10;
  }
  if (!KeepMemoryPrivate()) return 11;
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 12;
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0) return 13;
  char self[4096];
  if (::readlink("/proc/self/exe", self, sizeof self) <= 0) return 14;
  const auto mounts = ReadFile("/proc/self/mounts");
  if (!mounts || mounts->empty()) return 15;
  return 0;
}

TEST(KeepMemoryPrivate, LeavesNoCoreAndStillLetsTheToolReadItsOwnProcFiles) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(CheckedInChild());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mavo::sys
