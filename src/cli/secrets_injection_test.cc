// Whatever fails or is interrupted while recovery-key or passphrase changes
// a chest's secrets, a secret the owner holds opens the chest afterwards,
// and what the tool said of it is true. Each program the command runs fails
// in turn, and each of the four interrupt signals comes during each; after a
// failure and after SIGINT, a Ctrl-C typed again (SIGINT to the tool's whole
// process group) comes during each step of the way back; and each write of a
// line the owner needs fails. SIGKILL, which no program can hold off, comes
// during each step too. The programs are the real cryptsetup, on the
// header of a chest file, which then says itself which secrets open the
// chest. A signal that comes while a line is written is taken where the next
// step begins, as one that comes while that step runs: the tool looks for
// none between the two. A summary line says how many of these points left
// exactly what they should.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sys/files.h"
#include "sys/interrupts.h"
#include "testing/header_chest.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::ProgramResult;
using testing::StandIns;
using Calls = std::vector<std::string>;

constexpr std::string_view kPassphrase = testing::kPassphrase;
constexpr std::string_view kNewPassphrase = testing::kNewPassphrase;
constexpr std::string_view kOldKey = "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567";

// One way into a change: the command, the chest it finds, and the secret
// given for it.
struct Scene {
  const char* what;
  std::string command;
  bool old_key = false;  // the chest has a recovery key in key slot 1
  std::string_view given;
  bool as_user = false;
};

// The key a run showed, when it showed one in full.
std::string ShownKey(const std::string& out) {
  static const std::regex kKey("^    ((?:[2-9A-HJ-NP-Z]{5}-){5}[2-9A-HJ-NP-Z]{5})$");
  std::smatch m;
  if (!out.ends_with("It is shown only this once.\n") &&
      out.find("It is shown only this once.\nThe recovery key") == std::string::npos) {
    return "";
  }
  const std::size_t start = out.find("\n\n    ");
  if (start == std::string::npos) return "";
  const std::string line = out.substr(start + 2, out.find('\n', start + 2) - start - 2);
  return std::regex_match(line, m, kKey) ? m[1].str() : "";
}

// The chest of a scene, as the real cryptsetup makes it, the owner's. Root
// works for itself here: the programs then run as the tool does, and may send
// it signals, as the stand-ins do.
void Prepare(StandIns& stand, const Scene& s) {
  if (!s.as_user) stand.OwnedBy(std::nullopt);
  stand.Program("cryptsetup", testing::CheapCryptsetup());
  ASSERT_TRUE(testing::FormatHeader(stand.Chest(), kPassphrase));
  if (s.old_key) {
    ASSERT_TRUE(testing::AddSecret(stand.Chest(), kPassphrase, kOldKey, 1));
    ASSERT_TRUE(testing::PlantMark(stand.Chest(), 1));
  }
  if (::geteuid() == 0 && s.as_user) {
    ASSERT_EQ(::chown(stand.Chest().c_str(), testing::kUser, testing::kUser), 0);
  }
  ASSERT_TRUE(std::ofstream(stand.Path("/phrase")) << s.given << "\n");
}

// Has every stand-in take a lock while it runs (see kRecord).
void Watched(const StandIns& stand) {
  const std::string busy = stand.Path("/bin/busy");
  ASSERT_TRUE(std::ofstream(busy));
  ::chmod(busy.c_str(), 0666);
}

// Waits until no stand-in runs any more: one that SIGKILL left without the
// tool goes on with its cryptsetup, and what that writes counts.
void AwaitStandIns(const StandIns& stand) {
  const int fd = ::open(stand.Path("/bin/busy").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Runs the command with standard output on a pipe, which the test reads
// until the key has been shown and then closes; only then does the call
// numbered hold_at go on. The line after the key then meets no reader.
ProgramResult RunUnreadAfterTheKey(StandIns& stand, const Scene& s, std::size_t hold_at) {
  ProgramResult result;
  const std::string hold = stand.Path("/bin/hold");
  ::mkfifo(hold.c_str(), 0666);
  ::chmod(hold.c_str(), 0666);
  { std::ofstream(stand.Path("/bin/hold_at")) << hold_at; }
  ::chmod(stand.Path("/bin/hold_at").c_str(), 0666);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  const std::string err_path = stand.Path("/tmp/err");
  const int err = ::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::vector<std::string> argv = stand.Argv({s.command, "box.chest"}, s.as_user);
  const testing::ProgramOptions options = stand.Options(s.as_user);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    testing::ExecInChild(argv, options);
  }
  ::close(out[1]);
  ::close(err);
  char buf[4096];
  for (ssize_t n;
       !result.out.ends_with("only this once.\n") && (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Opened for reading and writing, the FIFO takes the line whether or not
  // the stand-in has come to read it yet.
  const int go = ::open(hold.c_str(), O_RDWR | O_CLOEXEC);
  if (::write(go, "\n", 1) != 1) ADD_FAILURE() << "write " << hold;
  const int status = testing::WaitOrKill(pid);
  ::close(go);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.err = sys::ReadFile(err_path).value_or("");
  return result;
}

// What one point of a scene is: a call that fails or during which a signal
// comes, a Ctrl-C during a later call, or a write that fails.
struct Point {
  std::size_t call = 0;  // 1-based; 0: none
  int sig = 0;           // with call: the signal that comes; 0: the call fails
  std::size_t ctrl_c = 0;
  enum class Write { kNone, kFull, kUnreadAfterTheKey } write = Write::kNone;
};

std::string Describe(const Scene& s, const Point& p) {
  std::string what = std::string(s.what) + (s.as_user ? " (an ordinary user)" : " (root)");
  if (p.write == Point::Write::kFull) return what + ", standard output full";
  if (p.write == Point::Write::kUnreadAfterTheKey) {
    return what + ", no reader for the line after the key";
  }
  what += p.sig == 0 ? ", failing at call " : ", signal " + std::to_string(p.sig) + " at call ";
  what += std::to_string(p.call);
  if (p.ctrl_c != 0) what += ", then Ctrl-C at call " + std::to_string(p.ctrl_c);
  return what;
}

// Whether the run left exactly what it should, as the real cryptsetup finds
// the chest; says why not.
bool Judge(const StandIns& stand, const Scene& s, const Point& p, const ProgramResult& ran,
           const testing::Header& before, const Calls& calls, const Calls& baseline) {
  const std::string chest = stand.Chest();
  const auto opens = [&](std::string_view secret) { return testing::Opens(chest, secret); };
  std::vector<std::string> wrong;
  const auto want = [&](bool ok, const std::string& what) {
    if (!ok) wrong.push_back(what);
  };
  const bool recovery_key = s.command == "recovery-key";
  const bool given_key = s.given == kOldKey;
  const std::string err = testing::WithoutEmulatorNotes(ran.err);
  std::string last;  // the failure line, without "no — "
  if (const std::size_t at = err.rfind("no — "); at != std::string::npos) {
    last = err.substr(at + std::string("no — ").size());
    if (last.ends_with('\n')) last.pop_back();
  }

  // A secret the owner holds opens the chest, whatever came: the one given
  // keeps its key slot, but for the passphrase changed in place, whose new
  // one then opens it.
  if (recovery_key || given_key) {
    want(opens(s.given), "the secret given to open it still");
  } else {
    want(opens(s.given) || opens(kNewPassphrase), "the old or the new passphrase to open it");
  }

  // How it ended. A failed look at the key slots after a change is no
  // failure of it: it only leaves a word on their cost unsaid.
  const int sig = p.sig != 0 ? p.sig : p.ctrl_c != 0 ? SIGINT : 0;
  const bool harmless =
      p.sig == 0 && p.call == baseline.size() && p.call > 0 && s.command == "passphrase";
  if (sig != 0) {
    want(ran.signal == sig, "ended by signal " + std::to_string(sig));
  } else if ((p.call != 0 && !harmless) || p.write != Point::Write::kNone) {
    want(ran.exit_code == 1, "a failure reported by the exit status");
  } else {
    want(ran.exit_code == 0, "success");
  }

  // What it said.
  const std::string key = ShownKey(ran.out);
  const bool retired_line =
      ran.out.find("The recovery key it had before no longer opens it.\n") != std::string::npos;
  const std::string changed_prefix = "changed. " + chest + " opens with ";
  std::string opens_with;
  if (ran.out.starts_with(changed_prefix)) {
    opens_with = ran.out.substr(changed_prefix.size());
    if (const std::size_t end = opens_with.find(".\n"); end != std::string::npos) {
      opens_with.resize(end);
    }
  }
  const std::string was_changed = "the passphrase was changed, and " + chest + " opens with ";
  if (last.starts_with(was_changed)) {
    opens_with = last.substr(was_changed.size(), last.find("; but ") - was_changed.size());
  }
  if (!key.empty()) want(opens(key), "the key shown to open it");
  if (retired_line || last.starts_with("the recovery key before this one no longer opens")) {
    want(!opens(kOldKey), "the key before it to open it no more");
  }
  if (recovery_key && s.old_key && !given_key && ran.exit_code == 0) {
    want(retired_line, "the key before it said to be gone");
  }
  if (!opens_with.empty()) {
    want(opens(kNewPassphrase), "the new passphrase to open it");
    want(!opens(kPassphrase), "the old passphrase to open it no more");
    const bool with_key = opens_with == "the new passphrase and its recovery key";
    want(with_key || opens_with == "the new passphrase only", "what opens it: " + opens_with);
    want(opens(kOldKey) == with_key, "the recovery key to open it as said");
  }
  if (last.find("and still with the one before it") != std::string::npos) {
    want(opens(kOldKey), "the key before it to open it still");
  }
  if (last.find("so does the forgotten passphrase still") != std::string::npos) {
    want(opens(kPassphrase) && opens(kNewPassphrase) && opens(kOldKey),
         "the forgotten and the new passphrase and the recovery key to open it");
  }
  if (last.find("with the new one as well") != std::string::npos && !recovery_key) {
    want(opens(kNewPassphrase), "the new passphrase to open it as well");
  }
  // A failure that says nothing of what opens the chest changed nothing;
  // nor did one that says so.
  if (!last.empty() && last.find(" open") == std::string::npos) {
    want(testing::HeaderOf(chest) == before, "the header as it was");
  }
  want(!last.empty() || !opens_with.empty() || !key.empty() || sig == SIGKILL,
       "a word on what came of it");
  for (const std::string& w : wrong) {
    ADD_FAILURE() << Describe(s, p) << ": expected " << w << "\nout: " << ran.out
                  << "err: " << ran.err << "exit " << ran.exit_code << " signal " << ran.signal
                  << "\ncalls:\n"
                  << ::testing::PrintToString(calls);
  }
  return wrong.empty();
}

// Tries every point of a scene; prints one summary line and expects every
// point to leave exactly what it should.
void TryEveryPoint(const Scene& s) {
  SKIP_UNLESS_CRYPTSETUP();
  if (s.as_user && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  for (int sig : sys::kInterruptSignals) (void)std::signal(sig, SIG_DFL);
  const std::vector<std::string> args = {s.command, "box.chest"};
  Calls baseline;
  {
    StandIns stand;
    Prepare(stand, s);
    stand.Inject(0, 0, 0);
    const ProgramResult ran = stand.Run(args, s.as_user);
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    baseline = stand.Calls();
  }
  ASSERT_FALSE(baseline.empty());
  int tried = 0;
  int kept = 0;
  const auto judged = [&](StandIns& stand, const Point& p, const ProgramResult& ran,
                          const testing::Header& before) {
    Calls calls = stand.Calls();
    ++tried;
    if (Judge(stand, s, p, ran, before, calls, baseline)) ++kept;
    return calls;
  };
  const auto run = [&](const Point& p) {
    StandIns stand;
    stand.own_group = true;
    Prepare(stand, s);
    const testing::Header before = testing::HeaderOf(stand.Chest());
    const int at = static_cast<int>(p.call);
    stand.Inject(p.sig == 0 ? at : 0, p.sig == 0 ? 0 : at, p.sig, static_cast<int>(p.ctrl_c));
    Watched(stand);
    testing::ProgramOptions options = stand.Options(s.as_user);
    if (p.write == Point::Write::kFull) options.out_file = "/dev/full";
    const ProgramResult ran = testing::RunProgram(stand.Argv(args, s.as_user), options);
    AwaitStandIns(stand);
    return judged(stand, p, ran, before);
  };
  for (std::size_t call = 1; call <= baseline.size(); ++call) {
    for (const int sig : {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
      const Calls calls = run({.call = call, .sig = sig});
      if (sig != 0 && sig != SIGINT) continue;
      for (std::size_t back = call + 1; back <= calls.size(); ++back) {
        (void)run({.call = call, .sig = sig, .ctrl_c = back});
      }
    }
  }
  (void)run({.write = Point::Write::kFull});
  // The line after a key that replaced one comes after the old key's slot
  // is emptied: its first call is held until the key has been read.
  for (std::size_t call = 1; call <= baseline.size(); ++call) {
    if (!baseline[call - 1].starts_with("cryptsetup [luksKillSlot]")) continue;
    if (s.command != "recovery-key") break;
    StandIns stand;
    Prepare(stand, s);
    const testing::Header before = testing::HeaderOf(stand.Chest());
    stand.Inject(0, 0, 0);
    const ProgramResult ran = RunUnreadAfterTheKey(stand, s, call);
    (void)judged(stand, {.write = Point::Write::kUnreadAfterTheKey}, ran, before);
    break;
  }
  std::printf("injection points of %s%s: %d tried, %d left exactly what they should\n", s.what,
              s.as_user ? " (an ordinary user)" : "", tried, kept);
  (void)std::fflush(stdout);
  EXPECT_EQ(kept, tried);
}

TEST(SecretInjection, EveryFailureAndInterruptOfAFirstRecoveryKeyKeepsTheOwnersWayIn) {
  TryEveryPoint(
      {.what = "recovery-key, the first", .command = "recovery-key", .given = kPassphrase});
}

TEST(SecretInjection, EveryFailureAndInterruptOfANewRecoveryKeyKeepsTheOwnersWayIn) {
  for (const bool as_user : {false, true}) {
    TryEveryPoint({.what = "recovery-key, replacing one",
                   .command = "recovery-key",
                   .old_key = true,
                   .given = kPassphrase,
                   .as_user = as_user});
  }
}

// The owner who forgot the passphrase comes with the recovery key alone.
TEST(SecretInjection, EveryFailureAndInterruptOfARecoveryKeyMadeWithTheOldOneKeepsTheOwnersWayIn) {
  TryEveryPoint({.what = "recovery-key, given the recovery key",
                 .command = "recovery-key",
                 .old_key = true,
                 .given = kOldKey});
}

TEST(SecretInjection, EveryFailureAndInterruptOfAPassphraseChangeKeepsTheOwnersWayIn) {
  TryEveryPoint({.what = "passphrase, in place", .command = "passphrase", .given = kPassphrase});
}

TEST(SecretInjection,
     EveryFailureAndInterruptOfAForgottenPassphrasesReplacementKeepsTheOwnersWayIn) {
  for (const bool as_user : {false, true}) {
    TryEveryPoint({.what = "passphrase, given the recovery key",
                   .command = "passphrase",
                   .old_key = true,
                   .given = kOldKey,
                   .as_user = as_user});
  }
}

}  // namespace
}  // namespace mavo::cli
