#include "sys/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sys/child_wait.h"
#include "sys/fd.h"
#include "sys/interrupts.h"
#include "testing/emulation.h"
#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"

namespace mavo::sys {
namespace {

using testing::FixtureTree;
using testing::ScopedEnv;

// What /bin/sh -c script writes on its standard output, started by Spawn.
std::string Output(const std::string& script, const std::optional<User>& as = std::nullopt,
                   Group group = Group::kTool) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  Fd read_end(fds[0]), write_end(fds[1]);
  auto pid = Spawn("/bin/sh", {"sh", "-c", script},
                   {.stdio = {-1, write_end.get(), -1}, .as = as, .group = group});
  if (!pid) return pid.error().message();
  write_end.Reset();
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  const std::string end = DescribeEnd(Wait(*pid));
  return end.empty() ? got : got + end;
}

TEST(Spawn, ConnectsTheGivenDescriptorsAndWaitsForTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]), write_end(fds[1]);
  Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto pid = Spawn(
      "/bin/sh", {"sh", "-c", "echo out; echo err >&2; exit 7"},
      {.stdio = {null.get(), write_end.get(), write_end.get()}, .as = {}, .group = Group::kTool});
  ASSERT_TRUE(pid) << pid.error().message();
  write_end.Reset();
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, "out\nerr\n");
  const int status = Wait(*pid);
  EXPECT_EQ(DescribeEnd(status), "exit status 7");
}

TEST(Spawn, ReportsAStartFailureWithThePath) {
  SKIP_UNLESS_SPAWN_REPORTS_START_FAILURES();
  FixtureTree dir;
  const std::string plain = dir.Script("plain", "", 0644);
  const auto denied = Spawn(plain, {"plain"}, {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "exec " + plain + ": permission denied");
  const auto missing = Spawn(dir.dir() + "/absent", {"absent"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec " + dir.dir() + "/absent: no such file or directory");
}

TEST(Spawn, LeavesThePassphraseFilesOutOfTheChildsEnvironment) {
  const ScopedEnv current("MAVO_CHEST_PASSPHRASE_FILE", "/secret/path");
  const ScopedEnv fresh("MAVO_CHEST_NEW_PASSPHRASE_FILE", "/secret/new");
  const ScopedEnv kept("MAVO_TEST_KEPT", "kept");
  EXPECT_EQ(Output("echo ${MAVO_CHEST_PASSPHRASE_FILE-none} ${MAVO_CHEST_NEW_PASSPHRASE_FILE-none} "
                   "$MAVO_TEST_KEPT"),
            "none none kept\n");
}

// Root starts the ledger program as the chest's owner: uid, gid and groups
// for good, the owner's HOME, USER and LOGNAME, the signals a program
// expects, and start failures worded as for any other program.
TEST(Spawn, RunsAProgramAsAnotherUserWhenAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change a child's user";
  const User user{.uid = 54321,
                  .gid = 54322,
                  .groups = {54322, 54323},
                  .name = "mavo-test",
                  .home = "/home/mavo-test"};
  const ScopedEnv withheld("MAVO_CHEST_PASSPHRASE_FILE", "/secret/path");
  const ScopedEnv home("HOME", "/root");
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &old), 0);
  const std::string got = Output(
      "id -u; id -g; id -G; echo $HOME $USER $LOGNAME ${MAVO_CHEST_PASSPHRASE_FILE-none}; "
      "grep SigIgn /proc/self/status; cat /proc/self/status | grep -c '^Uid:.*54321.*54321.*54321'",
      user);
  ::sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(got,
            "54321\n54322\n54322 54323\n/home/mavo-test mavo-test mavo-test none\n"
            "SigIgn:\t0000000000000000\n1\n");

  FixtureTree dir;
  ::chmod(dir.dir().c_str(), 0755);
  const std::string mine = dir.Script("mine", "", 0700);
  const auto denied = Spawn(mine, {"mine"}, {.stdio = {}, .as = user, .group = Group::kTool});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "exec " + mine + ": permission denied");
  const auto missing =
      Spawn(dir.dir() + "/absent", {"absent"}, {.stdio = {}, .as = user, .group = Group::kTool});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "exec " + dir.dir() + "/absent: no such file or directory");
}

// A program that takes the system back starts in a group of its own, so the
// terminal's Ctrl-C, sent to the tool's group, does not reach it; every other
// program shares the tool's group. Either way it begins with the interrupt
// signals at their ordinary action, none ignored or blocked, even while the
// tool holds them.
TEST(Spawn, StartsAProgramInAGroupOfItsOwnWhenAsked) {
  // The shell prints its own group and pid (equal means a group of its own),
  // then becomes grep, which reads the masks it was started with (the
  // shell's own change while it waits for a program).
  const std::string script =
      "set -- $(cut -d' ' -f5 /proc/$$/stat) $$; echo $1 $2; "
      "exec grep -E '^Sig(Blk|Ign)' /proc/self/status";
  const std::string tool_group = std::to_string(::getpgrp());
  struct Case {
    Group group;
    std::optional<User> as;
  };
  std::vector<Case> cases = {{Group::kTool, std::nullopt}, {Group::kOwn, std::nullopt}};
  if (::geteuid() == 0) {
    const User user{.uid = 54321, .gid = 54322, .groups = {54322}, .name = "u", .home = "/"};
    cases.push_back({Group::kTool, user});
    cases.push_back({Group::kOwn, user});
  }
  const HeldSignals held;
  for (const Case& c : cases) {
    const bool own = c.group == Group::kOwn;
    const std::string how =
        std::string(own ? "own group" : "tool's group") + (c.as ? ", as another user" : "");
    const std::string got = Output(script, c.as, c.group);
    const std::size_t blank = got.find(' ');
    const std::size_t lf = got.find('\n');
    ASSERT_NE(lf, std::string::npos) << how << ": " << got;
    const std::string group = got.substr(0, blank);
    const std::string pid = got.substr(blank + 1, lf - blank - 1);
    if (own) {
      EXPECT_EQ(group, pid) << how;
    } else {
      EXPECT_EQ(group, tool_group) << how;
    }
    // SigBlk and SigIgn, as hexadecimal masks: bit N-1 for signal N.
    const std::string masks = got.substr(lf + 1);
    std::uint64_t interrupts = 0;
    for (const int sig : kInterruptSignals) interrupts |= std::uint64_t{1} << (sig - 1);
    for (const std::string name : {"SigBlk:\t", "SigIgn:\t"}) {
      const std::size_t at = masks.find(name);
      ASSERT_NE(at, std::string::npos) << how << ": " << masks;
      const std::uint64_t mask = std::stoull(masks.substr(at + name.size(), 16), nullptr, 16);
      EXPECT_EQ(mask & interrupts, 0U) << how << ": " << name;
    }
  }
}

}  // namespace
}  // namespace mavo::sys
