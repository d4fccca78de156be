#include "sys/private_memory.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sys/files.h"
#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

namespace fs = std::filesystem;

// Set in the copy of this program that does the checking, see below.
constexpr const char* kCheckingCopy = "MAVO_TEST_PRIVATE_MEMORY_CHECK";
constexpr uid_t kOrdinaryUser = 54321;

// What the tool needs once its memory is private: no core, not dumpable, and
// still its own executable (enter looks for mavo beside it, by this readlink)
// and its mount table.
int CheckedAsTheTool() {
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

// The checks run as an ordinary user when the test is root, since a
// non-dumpable process's /proc files belong to root. They run in a copy of
// this program placed where every user can reach it, as an installed tool
// lies: the clone this test was built in may sit below a directory that the
// ordinary user cannot search, and under qemu-user /proc/self/exe is answered
// by resolving the program's path with the process's own rights.
TEST(KeepMemoryPrivate, LeavesNoCoreAndStillLetsTheToolReadItsOwnProcFiles) {
  if (::getenv(kCheckingCopy) != nullptr) ::_exit(CheckedAsTheTool());

  testing::FixtureTree tree;
  ASSERT_EQ(::chmod(tree.dir().c_str(), 0755), 0);
  const std::string copy = tree("/private_memory_check");
  std::error_code ec;
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
                             ::setgroups(0, nullptr) != 0 ||
                             ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0)) {
      ::_exit(10);
    }
    ::setenv(kCheckingCopy, "1", 1);
    std::string filter = "--gtest_filter=KeepMemoryPrivate.*";
    char* argv[] = {const_cast<char*>(copy.c_str()), filter.data(), nullptr};
    ::execv(copy.c_str(), argv);
    ::_exit(16);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mavo::sys
