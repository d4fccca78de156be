#include "sys/child_wait.h"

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
#include "sys/spawn.h"
#include "testing/emulation.h"
#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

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
