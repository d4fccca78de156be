#include "sys/process.h"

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

#include "sys/fd.h"
#include "testing/emulation.h"
#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"
#include "testing/working_dir.h"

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

TEST(DescribeEnd, WordsEveryEndingTheWayTheSystemDoes) {
  const std::pair<int, std::string> cases[] = {
      {0, ""},
      {1 << 8, "exit status 1"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGTERM, "signal: terminated"},
      {SIGINT, "signal: interrupt"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
  };
  for (const auto& [status, words] : cases) EXPECT_EQ(DescribeEnd(status), words) << status;
}

TEST(Wait, ReportsAChildThatIsNotThereAsNoExit) {
  const int status = Wait(::getpid());
  EXPECT_FALSE(WIFEXITED(status));
}

// What comes through fd up to its end.
std::string ReadToEnd(int fd) {
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  return got;
}

// A program whose time is up is ended, with all it started when it has a
// group of its own, and leaves no process behind; one that ends in time is
// waited for as ever. Each script says "ready" once all its processes are in
// place, and the deadline counts from then.
TEST(Wait, EndsAProgramWhoseTimeIsUp) {
  using std::chrono::milliseconds;
  constexpr milliseconds kShort{50};
  constexpr milliseconds kAmple = std::chrono::hours(1);
  struct Case {
    std::string what;
    Group group;
    std::string script;
    bool stopped;  // stopped (SIGSTOP) by the time its time is up
    milliseconds within;
    milliseconds grace;
    bool overdue;
    std::string end;
  };
  const Case cases[] = {
      {"ends when asked", Group::kTool, "echo ready; exec sleep infinity", false, kShort, kAmple,
       true, "signal: terminated"},
      {"ignores the request to end", Group::kTool, "trap '' TERM; echo ready; exec sleep infinity",
       false, kShort, kShort, true, "signal: killed"},
      {"stopped, as by the terminal", Group::kTool, "echo ready; exec sleep infinity", true, kShort,
       kAmple, true, "signal: terminated"},
      {"started another in its own group", Group::kOwn,
       "sleep infinity & echo ready; exec sleep infinity", false, kShort, kAmple, true,
       "signal: terminated"},
      {"started another that ignores the request", Group::kOwn,
       "(trap '' TERM; echo ready; exec sleep infinity) & exec sleep infinity", false, kShort,
       kAmple, true, "signal: terminated"},
      {"ends in time", Group::kTool, "echo ready; exit 3", false, kAmple, kAmple, false,
       "exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    auto pid = Spawn("/bin/sh", {"sh", "-c", c.script},
                     {.stdio = {-1, write_end.get(), -1}, .as = {}, .group = c.group});
    ASSERT_TRUE(pid) << pid.error().message();
    write_end.Reset();
    std::string said;
    for (char byte = 0;
         said.find('\n') == std::string::npos && ::read(read_end.get(), &byte, 1) == 1;) {
      said += byte;
    }
    ASSERT_EQ(said, "ready\n");
    if (c.stopped) {
      ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*pid), &info, WSTOPPED), 0);
    }
    const Waited waited = Wait(*pid, Interrupt(), After(c.within, c.grace));
    EXPECT_EQ(waited.overdue, c.overdue);
    EXPECT_EQ(DescribeEnd(waited.status), c.end);
    // The pipe ends once no process holds it: one left behind would keep
    // this read waiting.
    EXPECT_EQ(ReadToEnd(read_end.get()), "");
  }
}

// The child stays a zombie after AwaitEnd: its pid cannot be handed to
// another process, and Wait still learns how it ended.
TEST(AwaitEnd, WaitsForTheEndAndLeavesTheChildToWait) {
  auto pid = Spawn("/bin/sh", {"sh", "-c", "exit 3"}, {});
  ASSERT_TRUE(pid) << pid.error().message();
  const auto none = [](const TakenSignal& /*taken*/) { ADD_FAILURE() << "no signal came"; };
  const Interrupt interrupt;
  EXPECT_TRUE(AwaitEnd(*pid, interrupt, none));
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, *pid) << "ended and not yet reaped";
  EXPECT_EQ(DescribeEnd(Wait(*pid)), "exit status 3");
  EXPECT_FALSE(AwaitEnd(*pid, interrupt, none));
}

}  // namespace
}  // namespace mavo::sys
