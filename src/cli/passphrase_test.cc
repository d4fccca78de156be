#include "cli/passphrase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "keepers/deadlines.h"
#include "keepers/system.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/terminal.h"
#include "testing/this_machine.h"

namespace mavo::cli {
namespace {

// The tool acting for itself, as whoever runs the tests.
sys::Owner Itself() { return {}; }

std::string Slurp(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<std::size_t>(n));
  }
}

// "ok:" and the passphrase, or "error:" and the message.
std::string Describe(const text::Result<sys::Secret>& got) {
  return got ? "ok:" + std::string(got->view()) : "error:" + got.error().message();
}

// Names the passphrase file for one test.
testing::ScopedEnv PassphraseFile(const std::string& path) {
  return {"MAVO_CHEST_PASSPHRASE_FILE", path};
}

TEST(PassphraseFromFile, DropsOnlyTrailingLineEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"secret", "secret"},
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret\n\r\n\r\r\n\n", "secret"},
      {"secret \n", "secret "},
      {"secret\t", "secret\t"},
      {"first\nsecond\n", "first\nsecond"},
      {"\r\nsecret", "\r\nsecret"},
      {std::string("a\0b\n", 4), std::string("a\0b", 3)},
      {std::string(65535, 'x') + "\n", std::string(65535, 'x')},
      {std::string(65536, 'x'), std::string(65536, 'x')},
  };
  testing::FixtureTree tree;
  for (const auto& [content, want] : cases) {
    tree.File("/phrase", content);
    const testing::ScopedEnv file = PassphraseFile(tree("/phrase"));
    const text::Result<sys::Secret> got =
        passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->view(), want);
  }
}

// An empty passphrase is refused as it is on the terminal, and a file longer
// than any passphrase is not read to its end: /dev/zero has none.
TEST(PassphraseFromFile, RefusesAnEmptyPassphraseAndAFileBeyond64KiB) {
  testing::FixtureTree tree;
  const std::string too_long =
      "the passphrase file " + tree("/phrase") + " holds more than 64 KB; I read no further";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no passphrase was given"},
      {"\n\r\n", "no passphrase was given"},
      {std::string(65536, 'x') + "\n", too_long},
      {std::string(1 << 20, 'x'), too_long},
  };
  for (const auto& [content, message] : cases) {
    tree.File("/phrase", content);
    const testing::ScopedEnv file = PassphraseFile(tree("/phrase"));
    const text::Result<sys::Secret> got =
        passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine());
    ASSERT_FALSE(got) << content.size();
    EXPECT_EQ(got.error().message(), message) << content.size();
  }
  const testing::ScopedEnv zero = PassphraseFile("/dev/zero");
  const text::Result<sys::Secret> got =
      passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "the passphrase file /dev/zero holds more than 64 KB; I read no further");
}

TEST(PassphraseFromFile, ReportsAFileThatCannotBeReadInItsOwnWords) {
  testing::FixtureTree tree;
  tree.Dir("/a-directory");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {tree("/missing"), "open " + tree("/missing") + ": no such file or directory"},
      {tree("/a-directory"), "read " + tree("/a-directory") + ": is a directory"},
  };
  for (const auto& [path, message] : cases) {
    const testing::ScopedEnv file = PassphraseFile(path);
    const text::Result<sys::Secret> got =
        passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine());
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message(), message);
  }
}

// Root running for a user reads the passphrase file with the user's rights:
// a file of root's is refused as the user's own read would be.
TEST(PassphraseFromFile, IsReadWithTheRightsOfTheUserRootActsFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can act for another user";
  testing::FixtureTree tree;
  ::chmod(tree.dir().c_str(), 0755);
  tree.File("/roots", "s3cret\n");
  ::chmod(tree("/roots").c_str(), 0600);
  tree.File("/users", "s3cret\n");
  ASSERT_EQ(::chown(tree("/users").c_str(), testing::kActedFor, testing::kActedFor), 0);
  ::chmod(tree("/users").c_str(), 0600);
  const sys::Owner acting = testing::ActingForAUser();
  {
    const testing::ScopedEnv file = PassphraseFile(tree("/roots"));
    const text::Result<sys::Secret> got =
        passphrase("unused: ", acting, sys::Interrupt(), testing::ThisMachine());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "open " + tree("/roots") + ": permission denied");
  }
  const testing::ScopedEnv file = PassphraseFile(tree("/users"));
  const text::Result<sys::Secret> got =
      passphrase("unused: ", acting, sys::Interrupt(), testing::ThisMachine());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->view(), "s3cret");
}

// A pipe or FIFO and a writer that comes (or not) while the passphrase is
// read from it.
struct Writing {
  const char* what;
  bool fifo;     // a named FIFO; else a pipe named as /dev/fd/N, as <(...) gives
  int delay_ms;  // before the writer opens and writes; -1: no writer comes
  std::string bytes;
  bool stays;       // the writer has written before the read starts and keeps its end open
  bool gone_first;  // the writer has written and gone before the read starts
  bool short_wait;  // the reader waits kShortWait; else as long as the tool does
  std::string want;
};

// The cases whose answer is the end of the wait use this one; those whose
// answer is what the writer gives wait as long as the tool does, so that a
// writer slowed down by a busy machine still comes in time.
constexpr std::chrono::milliseconds kShortWait{800};

std::string ReadWhileWriting(const Writing& w) {
  testing::FixtureTree tree;
  std::string path = tree("/fifo");
  int ends[2] = {-1, -1};
  if (w.fifo) {
    if (::mkfifo(path.c_str(), 0600) != 0) return "mkfifo failed";
  } else {
    if (::pipe(ends) != 0) return "pipe failed";
    path = "/dev/fd/" + std::to_string(ends[0]);
  }
  int written[2] = {-1, -1};  // a byte on it: the writer has written
  if (::pipe(written) != 0) return "pipe failed";
  pid_t writer = -1;
  if (w.delay_ms >= 0) {
    writer = ::fork();
    if (writer == 0) {
      ::usleep(static_cast<useconds_t>(w.delay_ms) * 1000);
      // Opened for reading too, a FIFO takes the bytes before its reader
      // comes, and the writer's end stays open after them.
      const int fd = w.fifo ? ::open(path.c_str(), w.stays ? O_RDWR : O_WRONLY) : ends[1];
      (void)!::write(fd, w.bytes.data(), w.bytes.size());
      (void)!::write(written[1], "w", 1);
      if (w.stays) ::sleep(10);
      ::_exit(0);
    }
  }
  ::close(written[1]);
  if (!w.fifo) ::close(ends[1]);
  if (w.gone_first) (void)testing::WaitOrKill(writer);
  if (w.stays) {
    char c = 0;
    (void)!::read(written[0], &c, 1);
  }
  ::close(written[0]);
  std::string result;
  {
    const testing::ScopedEnv file = PassphraseFile(path);
    result = Describe(passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine(),
                                 w.short_wait ? kShortWait : kPassphraseFileWait));
  }
  if (writer > 0 && !w.gone_first) {
    ::kill(writer, SIGKILL);
    (void)testing::WaitOrKill(writer);
  }
  if (!w.fifo) ::close(ends[0]);
  // The path named in a message, the same whatever the run.
  const std::size_t at = result.find(path);
  if (at != std::string::npos) result.replace(at, path.size(), "PATH");
  return result;
}

// A writer that never comes, or never ends, cannot keep the tool waiting for
// longer than the wait; one that comes a moment later is waited for.
TEST(PassphraseFromFile, WaitsForAPipeOrFifoWithinABound) {
  const std::vector<Writing> cases = {
      {"no writer", true, -1, "", false, false, true,
       "error:the passphrase file PATH gave no passphrase within 800 ms"},
      {"a late writer", true, 100, "secret\n", false, false, false, "ok:secret"},
      {"a writer that writes nothing", true, 100, "", false, false, false,
       "error:no passphrase was given"},
      {"a writer that does not end", true, 0, "secret\n", true, false, true,
       "error:the passphrase file PATH did not end within 800 ms of its last bytes"},
      {"a pipe written and closed", false, 0, "secret\n", false, true, false, "ok:secret"},
      {"a pipe written later", false, 100, "secret\n", false, false, false, "ok:secret"},
      {"a pipe that does not end", false, 0, "", true, false, true,
       "error:the passphrase file PATH gave no passphrase within 800 ms"},
  };
  for (const Writing& w : cases) EXPECT_EQ(ReadWhileWriting(w), w.want) << w.what;
}

// A stand-in stty that records its argument and whether its standard input
// is a terminal, and makes noise on its own output, which must go nowhere.
constexpr const char* kRecordingStty =
    "#!/bin/sh\n"
    "if [ -t 0 ]; then on=tty; else on=other; fi\n"
    "echo \"$* $on\" >> \"${0%/*}/stty.log\"\n"
    "echo noise; echo noise >&2\n";

struct Asked {
  std::string result;    // as Describe() gives it
  std::string terminal;  // all that the terminal showed
  std::string streams;   // what reached standard output and standard error
  int status = 0;        // the asking process's wait status
  std::string stty_log;
};

struct Asking {
  std::string typed{};
  std::optional<std::string> stty = kRecordingStty;  // absent: none on PATH
  bool controlling = true;                       // the terminal is the asker's controlling terminal
  std::optional<std::string> passphrase_file{};  // MAVO_CHEST_PASSPHRASE_FILE
  int signal = 0;                                // sent to the asker once the prompt is shown
  bool prompted = true;                          // whether a prompt is to be waited for
  // Asked for a new passphrase (MAVO_CHEST_NEW_PASSPHRASE_FILE names its
  // file; passphrase_file then names the current one's).
  bool new_one = false;
};

constexpr const char* kPrompt = "chest passphrase: ";

// Runs passphrase in a child whose controlling terminal is a fresh
// pseudo-terminal, typing on it once the prompt is shown. The terminal itself
// neither echoes nor turns a carriage return into a line feed, so that what it
// shows is exactly what the tool wrote and what it reads is exactly what was
// typed.
Asked AskOnTerminal(const Asking& asking) {
  Asked asked;
  testing::FixtureTree tree;
  tree.Dir("/bin");
  if (asking.stty) {
    tree.File("/bin/stty", *asking.stty);
    ::chmod(tree("/bin/stty").c_str(), 0755);
  }
  tree.File("/streams", "");
  testing::Terminal terminal(/*translate_returns=*/false);
  if (!terminal.ok()) return asked;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    terminal.TakeInChild(asking.controlling);
    const int streams = ::open(tree("/streams").c_str(), O_WRONLY);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(streams, 1);
    ::dup2(streams, 2);
    const testing::ScopedEnv path("PATH", tree("/bin"));
    // Whatever the test runner was started with, the interrupts end the run,
    // held as a command holds them, once the prompt is done.
    for (const int s : sys::kInterruptSignals) (void)::signal(s, SIG_DFL);
    const testing::ScopedEnv file(kPassphraseFileVariable, asking.passphrase_file);
    const testing::ScopedEnv new_file(kNewPassphraseFileVariable, std::nullopt);
    const sys::Interrupt interrupt;
    const std::string result =
        Describe(asking.new_one ? passphrase(kPrompt, Itself(), interrupt, testing::ThisMachine(),
                                             kPassphraseFileWait, kNewPassphraseFileVariable)
                                : passphrase(kPrompt, Itself(), interrupt, testing::ThisMachine()));
    (void)!::write(report[1], result.data(), result.size());
    if (const int sig = interrupt.Signal(); sig != 0) sys::EndBy(sig);
    ::_exit(0);
  }
  ::close(report[1]);
  if (asking.prompted && asking.controlling &&
      (asking.new_one || !asking.passphrase_file || asking.passphrase_file->empty())) {
    (void)terminal.WaitFor(kPrompt);
    if (asking.signal != 0) {
      ::kill(pid, asking.signal);
    } else {
      terminal.Type(asking.typed);
    }
  }
  asked.status = testing::WaitOrKill(pid);
  asked.terminal = terminal.Finish();
  asked.result = Slurp(report[0]);
  ::close(report[0]);
  asked.streams = sys::ReadFile(tree("/streams")).value_or("");
  asked.stty_log = sys::ReadFile(tree("/bin/stty.log")).value_or("");
  return asked;
}

TEST(PassphraseOnTerminal, PromptsWithEchoOffAndGivesTheLineWithoutItsEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"secret\n", "ok:secret"},
      {"two words\t \n", "ok:two words\t "},
      {"secret\r\n", "ok:secret"},
      {"first\nsecond\n", "ok:first"},
      {"\n", "error:no passphrase was given"},
      {"\r\r\n", "error:no passphrase was given"},
      {"\x04", "error:EOF"},
      {"typed\x04\x04", "ok:typed"},
      {std::string(3000, 'p') + "\n", "ok:" + std::string(3000, 'p')},
  };
  for (const auto& [typed, want] : cases) {
    const Asked asked = AskOnTerminal({.typed = typed});
    EXPECT_EQ(asked.result, want) << typed;
    EXPECT_EQ(asked.terminal, std::string(kPrompt) + "\r\n") << typed;
    EXPECT_EQ(asked.stty_log, "-echo tty\necho tty\n") << typed;
    EXPECT_EQ(asked.streams, "") << typed;
  }
}

// stty is found where the system keeps it when PATH does not name that
// directory, as an ordinary user's PATH on Debian does not.
TEST(PassphraseOnTerminal, FindsTheSystemsSttyWhenPathLacksIt) {
  const Asked asked = AskOnTerminal({.typed = "secret\n", .stty = std::nullopt});
  EXPECT_EQ(asked.result, "ok:secret");
  EXPECT_EQ(asked.terminal, std::string(kPrompt) + "\r\n");
}

// What is typed with echo on shows on the screen, so nothing is asked then.
TEST(PassphraseOnTerminal, AsksNothingWhenEchoCannotBeSwitchedOff) {
  const std::string refusal =
      "error:I could not switch off echo on the terminal, so I will not ask for the passphrase "
      "there; put it in a file and name that file in MAVO_CHEST_PASSPHRASE_FILE";
  const Asked failing =
      AskOnTerminal({.stty = std::string(kRecordingStty) + "exit 1\n", .prompted = false});
  EXPECT_EQ(failing.result, refusal);
  EXPECT_EQ(failing.terminal, "");
  EXPECT_EQ(failing.stty_log, "-echo tty\n");
  EXPECT_EQ(failing.streams, "");
}

TEST(PassphraseOnTerminal, TurnsEchoBackOnBeforeAnInterruptEndsTheRun) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const Asked asked = AskOnTerminal({.signal = signal});
    ASSERT_TRUE(WIFSIGNALED(asked.status)) << signal;
    EXPECT_EQ(WTERMSIG(asked.status), signal);
    EXPECT_EQ(asked.stty_log, "-echo tty\necho tty\n") << signal;
    EXPECT_EQ(asked.terminal, std::string(kPrompt) + "\r\n") << signal;
    // The wait ended by the signal, which is left for the command to end by.
    EXPECT_EQ(asked.result, "error:read /dev/tty: interrupted system call") << signal;
  }
}

TEST(PassphraseOnTerminal, SaysSoWhenThereIsNoTerminalToAskOn) {
  const Asked asked = AskOnTerminal({.typed = "secret\n", .controlling = false});
  EXPECT_EQ(asked.result,
            "error:a passphrase is needed and there is no terminal to ask on; set "
            "MAVO_CHEST_PASSPHRASE_FILE");
  EXPECT_EQ(asked.terminal, "");
  EXPECT_EQ(asked.stty_log, "");
}

// The current passphrase's file never gives the new one: without its own
// file, the new one is asked on the terminal, and where there is none the
// message names the new one's variable.
TEST(NewPassphrase, ComesFromItsOwnFileOrTheTerminalOnly) {
  testing::FixtureTree tree;
  tree.File("/current", "current\n");
  const Asked asked =
      AskOnTerminal({.typed = "fresh\n", .passphrase_file = tree("/current"), .new_one = true});
  EXPECT_EQ(asked.result, "ok:fresh");
  EXPECT_EQ(asked.terminal, std::string(kPrompt) + "\r\n");
  const Asked nowhere =
      AskOnTerminal({.controlling = false, .passphrase_file = tree("/current"), .new_one = true});
  EXPECT_EQ(nowhere.result,
            "error:a passphrase is needed and there is no terminal to ask on; set "
            "MAVO_CHEST_NEW_PASSPHRASE_FILE");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fresh\r\n\n", "ok:fresh"},
      {"\n", "error:no passphrase was given"},
      {std::string(65537, 'x'),
       "error:the passphrase file " + tree("/new") + " holds more than 64 KB; I read no further"},
  };
  for (const auto& [content, want] : cases) {
    tree.File("/new", content);
    const testing::ScopedEnv current(kPassphraseFileVariable, tree("/current"));
    const testing::ScopedEnv fresh(kNewPassphraseFileVariable, tree("/new"));
    EXPECT_EQ(Describe(passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine(),
                                  kPassphraseFileWait, kNewPassphraseFileVariable)),
              want);
  }
}

TEST(PassphraseOnTerminal, AsksTheTerminalWhenTheFileVariableIsEmpty) {
  const Asked asked = AskOnTerminal({.typed = "secret\n", .passphrase_file = ""});
  EXPECT_EQ(asked.result, "ok:secret");
}

TEST(PassphraseOnTerminal, LeavesTheTerminalAloneWhenTheFileIsNamed) {
  testing::FixtureTree tree;
  tree.File("/phrase", "from the file\n");
  const Asked asked = AskOnTerminal({.passphrase_file = tree("/phrase")});
  EXPECT_EQ(asked.result, "ok:from the file");
  EXPECT_EQ(asked.terminal, "");
  EXPECT_EQ(asked.stty_log, "");
}

// The passphrase shifted up by one byte, so that the test, which must know
// what to look for, keeps no copy of it in its own memory.
constexpr std::string_view kShiftedSecret =
    "nbwp.mfgu.cfijoe.up.tbz!H:26!boe!opu!b!tjohmf!czuf!npsf";
// What the scan looks for: the passphrase's last bytes, since the allocator
// writes its own bookkeeping over the first bytes of a freed block.
constexpr std::string_view kShiftedTail = kShiftedSecret.substr(kShiftedSecret.size() - 24);

// How often the passphrase stands in this process's resident writable
// memory. The pages are read through /proc/self/mem, so that memory the
// sanitizer has poisoned can be read too.
int CopiesInMemory() {
  std::ifstream maps("/proc/self/maps");
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t chunk = page * 256;
  std::vector<unsigned char> resident(256);
  std::string bytes(chunk, '\0');
  int copies = 0;
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &start, &end, perms) != 3) {
      continue;
    }
    if (perms[0] != 'r' || perms[1] != 'w' || line.find("[vvar") != std::string::npos) continue;
    for (std::uintptr_t at = start; at < end; at += chunk) {
      const std::size_t size = std::min<std::size_t>(chunk, end - at);
      // The address comes from the map, not from a pointer.
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      if (::mincore(reinterpret_cast<void*>(at), size, resident.data()) != 0) continue;
      const bool any = std::any_of(resident.begin(), resident.begin() + (size + page - 1) / page,
                                   [](unsigned char r) { return (r & 1) != 0; });
      if (!any) continue;
      // Read a little past the chunk, so that a copy across its end counts.
      const std::size_t want = std::min<std::size_t>(size + kShiftedTail.size(), end - at);
      bytes.resize(want);
      const ssize_t n = ::pread(mem, bytes.data(), want, static_cast<off_t>(at));
      if (n <= 0) continue;
      for (std::size_t i = 0; i < std::min<std::size_t>(static_cast<std::size_t>(n), size); ++i) {
        std::size_t j = 0;
        while (j < kShiftedTail.size() && i + j < static_cast<std::size_t>(n) &&
               bytes[i + j] == static_cast<char>(kShiftedTail[j] - 1)) {
          ++j;
        }
        if (j == kShiftedTail.size()) ++copies;
      }
    }
  }
  ::close(mem);
  // What was read may hold the passphrase, which would then be left behind.
  bytes.resize(bytes.capacity());
  ::explicit_bzero(bytes.data(), bytes.size());
  return copies;
}

// After a make's worth of handling (read twice from the file, compared, fed
// to a program on its standard input) and dropping, no copy of the
// passphrase is left anywhere in the process's memory, freed memory included.
TEST(Passphrase, LeavesNoCopyInMemoryOnceDropped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer maps terabytes, far too much to walk; the plain build "
                  "runs this";
#endif
  testing::FixtureTree tree;
  {
    std::array<char, kShiftedSecret.size() + 1> plain{};
    for (std::size_t i = 0; i < kShiftedSecret.size(); ++i) {
      plain[i] = static_cast<char>(kShiftedSecret[i] - 1);
    }
    plain[kShiftedSecret.size()] = '\n';
    tree.File("/phrase", "");
    const int fd = ::open(tree("/phrase").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    ::close(fd);
    ::explicit_bzero(plain.data(), plain.size());
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const testing::ScopedEnv file(kPassphraseFileVariable, tree("/phrase"));
    {
      const text::Result<sys::Secret> first =
          passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine());
      const text::Result<sys::Secret> second =
          passphrase("unused: ", Itself(), sys::Interrupt(), testing::ThisMachine());
      if (!first || !second || !(*first == *second)) ::_exit(100);
      if (CopiesInMemory() < 1) ::_exit(101);  // the scan does find a live one
      const sys::Interrupt interrupt;
      keepers::System system(interrupt, testing::ThisMachine(), std::nullopt);
      if (system
              .Run(first->view(), "sh", {"-c", "cat >/dev/null"}, sys::Group::kTool,
                   keepers::kDeviceStep)
              .error)
        ::_exit(102);
    }
    ::_exit(std::min(CopiesInMemory(), 99));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "copies left (100 and more: the child's own failures)";
}

}  // namespace
}  // namespace mavo::cli
