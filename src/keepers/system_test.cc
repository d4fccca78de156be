/*
 * Runs real shell scripts and system programs through System and checks the Ran each one leaves:
 * output, error text, exit code, signal and interrupted flag. The fixture puts a directory of its
 * own at the front of PATH, and RunTool writes a script there as "tool" and runs it, so lookup,
 * spawn, pump and wait are exercised together. Tests that need another program, group, deadline or
 * watch build a System themselves. Several cases change state of the whole process, such as PATH
 * or signal dispositions, and put it back before they end.
 */
#include "keepers/system.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <sstream>

#include "testing/emulation.h"
#include "testing/fixture_tree.h"
#include "testing/scoped_env.h"
#include "testing/this_machine.h"
#include "testing/why.h"

namespace mavo::keepers {
namespace {

using testing::Why;

using testing::FixtureTree;
using testing::ScopedEnv;

// A deadline for runs that are not about deadlines: nothing here comes near it.
constexpr std::chrono::hours kUnhurried{1};

// The scripts stand on PATH as "tool", the way a real program would.
class SystemRun : public ::testing::Test {
 protected:
  // The directory comes first, so a "tool" written there wins over one in the system directories,
  // which stay reachable for cat, sleep, od and the like.
  SystemRun() : path_("PATH", scripts_.dir() + ":/usr/bin:/bin") {}

  Ran RunTool(std::string_view body, std::optional<std::string_view> input = std::nullopt,
              const std::vector<std::string>& args = {}) {
    // Each call writes the script under the same name again, so a test can run several bodies in
    // turn.
    scripts_.Script("tool", body);
    // System keeps a reference to the Interrupt, not a copy. The temporary lives until the end of
    // this full expression, so Run has to be called within it; a System stored in a variable would
    // be left with a dangling reference.
    return System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
        .Run(input, "tool", args, sys::Group::kTool, kUnhurried);
  }

  // Must stay declared before path_, whose initializer calls scripts_.dir(): members are
  // constructed in declaration order.
  FixtureTree scripts_;
  ScopedEnv path_;
};

// One script with the output and error it must leave; an error of nullopt means the run has to
// succeed.
struct FailureCase {
  std::string body;
  std::string output;
  std::optional<std::string> error;
};

TEST_F(SystemRun, ReturnsTrimmedOutputAndFirstLineOfIt) {
  // Trimming comes before the test for emptiness, so output of white space alone gives way to the
  // description of the end, as in "exit status 3". The error takes the first line of the trimmed
  // text, split at the line feed: "bad\r\nthing" gives "tool: bad\r", carriage return kept. The
  // prefix is left out just when the line starts with "tool: ", space included, so "tool:x" still
  // gets it.
  const FailureCase cases[] = {
      {"echo 'Error: first'; echo second; exit 1", "Error: first\nsecond", "tool: Error: first"},
      {"echo 'Error: first' >&2; echo second >&2; exit 1", "Error: first\nsecond",
       "tool: Error: first"},
      {"exit 3", "exit status 3", "tool: exit status 3"},
      {"printf ' \\n\\t \\n' >&2; exit 3", "exit status 3", "tool: exit status 3"},
      {"printf '\\n\\nbad thing\\n'; exit 1", "bad thing", "tool: bad thing"},
      {"printf 'bad\\r\\nthing'; exit 1", "bad\r\nthing", "tool: bad\r"},
      {"echo warning >&2; exit 0", "warning", std::nullopt},
      {"kill -KILL $$", "signal: killed", "tool: signal: killed"},
      {"kill -TERM $$", "signal: terminated", "tool: signal: terminated"},
      {"echo partial; kill -KILL $$", "partial", "tool: partial"},
      // A program that names itself first is not named twice.
      {"echo 'tool: /x: target is busy.'; exit 32", "tool: /x: target is busy.",
       "tool: /x: target is busy."},
      {"echo 'tool:x'; exit 1", "tool:x", "tool: tool:x"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.body);
    const Ran ran = RunTool(c.body);
    EXPECT_EQ(ran.output, c.output);
    // An assertion that ends the test, since the comparison below makes sense only when both sides
    // agree that there is an error.
    ASSERT_EQ(ran.error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(Why(ran), *c.error);
      // Failed builds its error from text alone, so no cause is attached; the deadline branch is
      // the one that passes kOverdue along.
      EXPECT_EQ(ran.error.value_or(text::Error("")).cause(), nullptr);
    }
  }
}

// The signal that ended a program is kept beside its words, so that a step
// can tell the kernel's kill from an exit.
TEST_F(SystemRun, TellsTheSignalThatEndedAProgram) {
  const std::pair<std::string, std::optional<int>> cases[] = {
      {"kill -KILL $$", SIGKILL}, {"echo partial; kill -KILL $$", SIGKILL},
      {"kill -TERM $$", SIGTERM}, {"exit 3", std::nullopt},
      {"exit 0", std::nullopt},
  };
  for (const auto& [body, signal] : cases) {
    const Ran ran = RunTool(body);
    EXPECT_EQ(ran.signal, signal) << body;
    // Exit code and signal exclude each other here: "exit 0" and "exit 3" set a code, while a
    // killed program has none, even if it printed something first.
    EXPECT_EQ(ran.exit_code.has_value(), !signal) << body;
  }
}

TEST_F(SystemRun, KeepsTheOrderOfBothStreamsInOnePipe) {
  // Spawn gets the same write end for stdout and stderr, so the kernel queues the writes in the
  // order they were made. With a pipe for each stream that order would be lost.
  EXPECT_EQ(RunTool("echo one; echo two >&2; echo three; echo four >&2").output,
            "one\ntwo\nthree\nfour");
}

TEST_F(SystemRun, HandsEveryArgumentOverByteForByteWithoutAShell) {
  // Each of these would change if a shell expanded or split it. The empty string must still count,
  // hence 7 in the output.
  const std::vector<std::string> args = {"a b", "", "*", "$HOME", "'q'", "x;y", "-\\n"};
  const Ran ran = RunTool("echo $#; printf '[%s]\\n' \"$@\"", std::nullopt, args);
  ASSERT_EQ(Why(ran), "");
  EXPECT_EQ(ran.output, "7\n[a b]\n[]\n[*]\n[$HOME]\n['q']\n[x;y]\n[-\\n]");
}

TEST_F(SystemRun, GivesTheProgramTheNameItWasCalledBy) {
  const Ran ran =
      System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
          .Run(std::nullopt, "cat", {"/proc/self/cmdline"}, sys::Group::kTool, kUnhurried);
  ASSERT_EQ(Why(ran), "");
  // The first entry is the name as called, not the path the lookup found. The length is explicit
  // because the literal holds NULs: 3 + 1 + 18 + 1 = 23.
  EXPECT_EQ(ran.output, std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST_F(SystemRun, TellsAnEmptyInputFromAnAbsentOne) {
  // An absent input opens /dev/null, a character device; an empty one still gets a pipe, whose
  // write end Pump closes at once. Both read as 0 bytes, so the file type is what tells them
  // apart.
  const std::string body = "printf '%s ' \"$(stat -L -c %F /dev/stdin)\"; wc -c";
  EXPECT_EQ(RunTool(body, std::nullopt).output, "character special file 0");
  EXPECT_EQ(RunTool(body, "").output, "fifo 0");
}

TEST_F(SystemRun, FeedsTheInputExactlyWithNoLineEndAdded) {
  // The explicit length, 9, carries the embedded NUL, at which a plain literal would be cut short.
  const std::string input("pass\0 w\xc3\xa9", 9);
  const Ran ran = RunTool("od -An -tx1 | tr -s ' \\n' ' '", input);
  ASSERT_EQ(Why(ran), "");
  EXPECT_EQ(ran.output, "70 61 73 73 00 20 77 c3 a9");
}

// Lower-case letters that repeat every 26 bytes (a, h, o, v, c, ...). With no white space in them,
// trimming the output leaves an echoed pattern whole.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST_F(SystemRun, PumpsFourMebibytesInAndOutWithoutDeadlock) {
  // Far more than a pipe holds by default, so writing all of the input before reading would block
  // both sides: cat on its full output, the feeder on its full input.
  const std::string input = Pattern(4 << 20);
  const Ran ran = System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                      .Run(input, "cat", {}, sys::Group::kTool, kUnhurried);
  ASSERT_EQ(Why(ran), "");
  EXPECT_EQ(ran.output.size(), input.size());
  // Compared as a bool so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(ran.output == input);
}

TEST_F(SystemRun, FeedsAProgramThatWritesALotBeforeItReads) {
  const std::string input = Pattern(1 << 20);
  // The script writes 1 MiB of x before wc reads anything, so Pump has to drain while its own
  // writes are still waiting. The count that wc prints then follows directly after the last x.
  const Ran ran = RunTool("head -c 1048576 /dev/zero | tr '\\0' x; wc -c", input);
  ASSERT_EQ(Why(ran), "");
  EXPECT_EQ(ran.output, std::string(1 << 20, 'x') + "1048576");
}

TEST_F(SystemRun, SurvivesAProgramThatLeavesItsInputUnread) {
  const std::string input = Pattern(4 << 20);
  struct sigaction before {};
  // With a null new action this just reads the current disposition, for comparison after the runs.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);

  const Ran fine = RunTool("echo done", input);
  EXPECT_FALSE(fine.error);
  EXPECT_EQ(fine.output, "done");
  // Closing stdin breaks the pipe under the feeder. Pump drops the input on EPIPE, so the error
  // names the program's own exit status and not a failed write.
  const Ran failed = RunTool("exec 0<&-; exit 5", input);
  EXPECT_EQ(Why(failed), "tool: exit status 5");
  // Reads a little, then stops.
  const Ran partly = RunTool("head -c 10 >/dev/null; echo read", input);
  EXPECT_FALSE(partly.error);
  EXPECT_EQ(partly.output, "read");

  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  // Pump ignores SIGPIPE while it feeds; that must not outlast the run.
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The mask of a "SigXxx:" line of /proc/PID/status, as printed in hex.
std::uint64_t SignalMask(const std::string& status, const std::string& key) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    // The value follows a tab, which stoull skips, and is hex without a prefix.
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "no " << key << " in " << status;
  // With every bit set, the callers' checks that a signal is absent fail as well.
  return ~0ULL;
}

// Signal n is bit n - 1: SIGINT, 2, is mask 0x2.
bool Has(std::uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1U; }

TEST_F(SystemRun, StartsTheProgramWithDefaultSignalsWhateverTheToolDoes) {
  // Ignored signals and the blocked mask pass through exec, unlike handlers, so without a reset in
  // the spawn the child would inherit what is set here.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_int {
  }, old_term{}, old_pipe{};
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGTERM, &ignore, &old_term);
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGINT);
  ::sigaddset(&block, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &block, &old_mask);

  // Either way it starts: in the tool's group, or in one of its own.
  std::vector<Ran> runs;
  // Results are collected first and checked after the signals are restored, as a failed ASSERT
  // returns at once and would leave them ignored and blocked for later tests.
  for (const sys::Group group : {sys::Group::kTool, sys::Group::kOwn}) {
    runs.push_back(System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                       .Run(std::nullopt, "cat", {"/proc/self/status"}, group, kUnhurried));
  }

  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  for (const Ran& ran : runs) {
    ASSERT_EQ(Why(ran), "");
    const std::uint64_t ignored = SignalMask(ran.output, "SigIgn");
    EXPECT_FALSE(Has(ignored, SIGINT));
    EXPECT_FALSE(Has(ignored, SIGTERM));
    EXPECT_FALSE(Has(ignored, SIGPIPE));
    EXPECT_EQ(SignalMask(ran.output, "SigBlk"), 0U);
  }
}

// A program that never ends is ended at its deadline, however it hangs, and
// the run fails saying so.
TEST_F(SystemRun, EndsAProgramAtItsDeadline) {
  struct Case {
    std::string what;
    std::string body;
    std::optional<std::string> input;
    sys::Group group;
  };
  // The second case fills the pipe, so Pump waits to write as well as to read. In the third the
  // background sleep inherits the output pipe and could hold it open after the script's own
  // process is gone.
  const Case cases[] = {
      {"waits for nothing", "exec sleep infinity", std::nullopt, sys::Group::kTool},
      {"leaves its input unread", "exec sleep infinity", Pattern(4 << 20), sys::Group::kTool},
      {"started another that holds the output", "sleep infinity & exec sleep infinity",
       std::nullopt, sys::Group::kOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scripts_.Script("tool", c.body);
    const Ran ran = System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                        .Run(c.input, "tool", {}, c.group, std::chrono::milliseconds(100));
    EXPECT_EQ(Why(ran), "tool did not finish within 100 ms");
    EXPECT_EQ(ran.output, "");
    EXPECT_FALSE(ran.exit_code);
    // Ended by the tool, not by anyone else.
    EXPECT_FALSE(ran.signal);
  }
}

// A watched run asks its watch while the program runs (here the program
// waits for the watch's word to go on), and ends the program once the watch
// says no, or once the command's interrupt has come, without asking the
// watch again; the run says whether it came.
TEST_F(SystemRun, AsksItsWatchWhileTheProgramRunsAndEndsItWhenTheWatchSaysNo) {
  const std::string word = scripts_("/asked");
  int asked = 0;
  // The script loops until the watch creates the file, so it can finish only if the watch is asked
  // during the run.
  scripts_.Script("tool", "until [ -e \"$1\" ]; do sleep 0.05; done; echo went on");
  const Ran on = System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                     .RunWatched(std::nullopt, "tool", {word}, sys::Group::kTool, kUnhurried, [&] {
                       ++asked;
                       scripts_.File("/asked", "");
                       return true;
                     });
  EXPECT_EQ(Why(on), "");
  EXPECT_EQ(on.output, "went on");
  EXPECT_GE(asked, 1);

  asked = 0;
  scripts_.Script("tool", "exec sleep infinity");
  const struct {
    std::string what;
    // Whether the watch's first look raises an interrupt signal.
    bool interrupt;
    int asked;
  } cases[] = {
      {"the watch says no at its second look", false, 2},
      {"an interrupt came after the first look", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asked = 0;
    // Named, so that it outlives the run and is in place before the watch raises SIGTERM in this
    // very process.
    const sys::Interrupt interrupt;
    const Ran stopped =
        System(interrupt, testing::ThisMachine(), std::nullopt)
            .RunWatched(std::nullopt, "tool", {}, sys::Group::kTool, kUnhurried, [&] {
              ++asked;
              if (c.interrupt) (void)::raise(SIGTERM);
              // Without an interrupt the answers are 1 < 2, yes, then 2 < 2, no. With one the
              // watch keeps saying yes, so only the interrupt can stop the run; it is tested
              // before the watch at the next look, and the count stays at 1.
              return c.interrupt || asked < 2;
            });
    EXPECT_EQ(Why(stopped), "tool was stopped");
    EXPECT_FALSE(stopped.exit_code);
    EXPECT_EQ(stopped.interrupted, c.interrupt);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(Overdue, NamesTheProgramAndTheTimeItHad) {
  using std::chrono::milliseconds;
  // Whole minutes are named from two upwards: 60 s stays in seconds, 120 s becomes 2 min, and 150
  // s is no whole number of minutes. 2500 ms is no whole number of seconds and stays in
  // milliseconds.
  const std::pair<milliseconds, std::string> cases[] = {
      {std::chrono::seconds(25), "gdbus did not finish within 25 s"},
      {std::chrono::seconds(90), "gdbus did not finish within 90 s"},
      {std::chrono::minutes(1), "gdbus did not finish within 60 s"},
      {std::chrono::minutes(2), "gdbus did not finish within 2 min"},
      {std::chrono::seconds(150), "gdbus did not finish within 150 s"},
      {std::chrono::minutes(30), "gdbus did not finish within 30 min"},
      {milliseconds(100), "gdbus did not finish within 100 ms"},
      {milliseconds(2500), "gdbus did not finish within 2500 ms"},
  };
  for (const auto& [deadline, words] : cases) EXPECT_EQ(Overdue("gdbus", deadline), words);
}

TEST_F(SystemRun, ReportsAProgramMissingFromThePath) {
  // The lookup fails before a pipe is made, so the input goes unused. Failed puts the lookup's
  // message into output too, and only the error gets the program's name in front.
  const Ran ran = System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                      .Run("input", "no-such-tool", {"x"}, sys::Group::kTool, kUnhurried);
  const std::string why = "exec: \"no-such-tool\": executable file not found in $PATH";
  EXPECT_EQ(ran.output, why);
  EXPECT_EQ(Why(ran), "no-such-tool: " + why);
}

TEST_F(SystemRun, ReportsAFileThatCannotBeExecuted) {
  SKIP_UNLESS_SPAWN_REPORTS_START_FAILURES();
  // Mode 0644 leaves out the execute bit. The program is called by its full path, so that path is
  // also the prefix of the error.
  const std::string path = scripts_.Script("plain", "echo never", 0644);
  const Ran ran = System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                      .Run(std::nullopt, path, {}, sys::Group::kTool, kUnhurried);
  EXPECT_EQ(ran.output, "exec " + path + ": permission denied");
  EXPECT_EQ(Why(ran), path + ": exec " + path + ": permission denied");
}

TEST_F(SystemRun, RunsAPathAsItIsWithoutLookingItUp) {
  // The script needs nothing but echo, which is built into the shell, so it runs whatever PATH
  // holds.
  const std::string path = scripts_.Script("elsewhere", "echo here");
  ScopedEnv no_path("PATH", "");
  const Ran ran = System(sys::Interrupt(), testing::ThisMachine(), std::nullopt)
                      .Run(std::nullopt, path, {}, sys::Group::kTool, kUnhurried);
  EXPECT_FALSE(ran.error);
  EXPECT_EQ(ran.output, "here");
}

}  // namespace
}  // namespace mavo::keepers
