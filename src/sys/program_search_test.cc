#include "sys/program_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"
#include "testing/working_dir.h"

namespace mavo::sys {
namespace {

using testing::FixtureTree;
using testing::ScopedEnv;

TEST(FindProgram, TakesTheFirstExecutableRegularFileOnThePath) {
  FixtureTree first, second;
  first.Script("plain", "", 0644);
  std::filesystem::create_directory(first.dir() + "/dir");
  second.Script("plain", "");
  second.Script("dir", "");
  ScopedEnv path("PATH", "/nonexistent:" + first.dir() + ":" + second.dir());
  EXPECT_EQ(FindProgram("plain").value(), second.dir() + "/plain");
  EXPECT_EQ(FindProgram("dir").value(), second.dir() + "/dir");
}

// An empty element stands for the working directory, and a relative one
// lies in it. Root searches neither: whatever lies in the working directory
// may be anyone's, and root would run it.
TEST(FindProgram, SearchesTheWorkingDirectoryOnlyForAnOrdinaryUser) {
  FixtureTree dir;
  dir.Script("here", "");
  dir.Script("bin/there", "");
  const testing::WorkingDir cwd(dir.dir());
  const bool root = ::geteuid() == 0;
  const std::pair<const char*, const char*> cases[] = {
      {"", "./here"},
      {":/nonexistent", "./here"},
      {"/nonexistent:", "./here"},
      {"/nonexistent::/x", "./here"},
      {"/nonexistent:.", "./here"},
      {"bin", "bin/there"},
  };
  for (const auto& [path, found] : cases) {
    SCOPED_TRACE(path);
    ScopedEnv env("PATH", path);
    const std::string name = std::string(found).substr(std::string(found).rfind('/') + 1);
    const auto program = FindProgram(name);
    if (root) {
      EXPECT_FALSE(program) << program.value();
    } else {
      EXPECT_EQ(program.value(), found);
    }
  }
  // Root still finds what an absolute element holds.
  ScopedEnv env("PATH", ":" + dir.dir() + "/bin");
  EXPECT_EQ(FindProgram("there").value(), dir.dir() + "/bin/there");
}

// Under sudo the user's PATH may reach the tool; root runs nothing from a
// directory someone else may change.
TEST(FindProgram, PassesOverADirectoryAnyoneButRootMayChangeWhenRoot) {
  FixtureTree open, safe;
  open.Script("prog", "");
  safe.Script("prog", "");
  ::chmod(open.dir().c_str(), 0777);
  ScopedEnv path("PATH", open.dir() + ":" + safe.dir());
  const std::string want = (::geteuid() == 0 ? safe.dir() : open.dir()) + "/prog";
  EXPECT_EQ(FindProgram("prog").value(), want);
}

TEST(FindProgram, UsesANameWithASlashAsItIs) {
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(FindProgram("/no/such/file").value(), "/no/such/file");
  EXPECT_EQ(FindProgram("./x").value(), "./x");
}

TEST(FindProgram, ReportsAMissingProgramInTheSystemsWords) {
  FixtureTree dir;
  dir.Script("cannot", "", 0644);
  ScopedEnv path("PATH", dir.dir());
  for (const char* name : {"absent", "cannot", ""}) {
    const auto found = FindProgram(name);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "exec: \"" + std::string(name) + "\": executable file not found in $PATH");
  }
}

// An ordinary user's PATH on Debian has no sbin directory, where the system
// keeps cryptsetup and losetup; those are looked for there after PATH.
TEST(FindSystemProgram, LooksWhereTheSystemKeepsItsProgramsAfterPath) {
  testing::FixtureTree system;
  for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    system.Dir(dir);
  }
  const auto program = [&](const std::string& path, unsigned mode) {
    system.File(path, "#!/bin/sh\n");
    ::chmod(system(path).c_str(), static_cast<mode_t>(mode));
  };
  program("/usr/local/sbin/losetup", 0644);  // not executable: passed over
  program("/usr/sbin/losetup", 0755);
  program("/sbin/losetup", 0755);
  program("/bin/mount", 0755);
  FixtureTree on_path;
  on_path.Script("mount", "");
  ScopedEnv path("PATH", "/nonexistent:" + on_path.dir());

  EXPECT_EQ(FindSystemProgram("losetup", system.prefix()).value(), system("/usr/sbin/losetup"));
  EXPECT_EQ(FindSystemProgram("mount", system.prefix()).value(), on_path.dir() + "/mount");
  const auto missing = FindSystemProgram("cryptsetup", system.prefix());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec: \"cryptsetup\": executable file not found in $PATH");
}

}  // namespace
}  // namespace mavo::sys
