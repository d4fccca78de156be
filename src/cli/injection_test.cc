// Whatever fails or is interrupted, make leaves a finished chest or no file,
// grow leaves the file as long as it was or, once the filesystem began to
// grow, as long as it was to become, and no command leaves behind a loop
// device, an unlocked volume or a mount that it started and did not hand
// over or report. Each external program fails in turn, and each of the four
// interrupt signals comes at each step, for make, open, close, enter and
// grow under both keepers; then, as a second
// Ctrl-C typed on the terminal, SIGINT to the tool's whole process group
// during each step of the way back (every undo and close step). check, which
// opens a chest read-only, reads it and closes it again, is tried so as root
// (the desktop's disk service cannot check at all). A summary line says how
// many of these points left exactly what they should.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sys/interrupts.h"
#include "testing/emulation.h"
#include "testing/scoped_env.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::ProgramResult;
using testing::StandIns;

using Calls = std::vector<std::string>;

// Every interrupt signal the tool holds off is sent at every point.
constexpr auto kSignals = sys::kInterruptSignals;

// What a call takes (+1) or gives back (-1), by kind: loop device, unlocked
// volume, mount. Calls that neither take nor give are absent.
// (cppcheck does not see the members read through the optional.)
struct Effect {
  char kind;   // cppcheck-suppress unusedStructMember
  int change;  // cppcheck-suppress unusedStructMember
};
std::optional<Effect> EffectOf(const std::string& call) {
  const std::vector<std::pair<std::string, Effect>> table = {
      {"losetup [--find]", {'L', 1}},
      {"losetup [-d]", {'L', -1}},
      {"cryptsetup [open]", {'U', 1}},
      {"cryptsetup [close]", {'U', -1}},
      {"mount ", {'M', 1}},
      {"umount ", {'M', -1}},
      {"udisksctl [loop-setup]", {'L', 1}},
      {"udisksctl [loop-delete]", {'L', -1}},
      {"udisksctl [unlock]", {'U', 1}},
      {"udisksctl [lock]", {'U', -1}},
      {"udisksctl [mount]", {'M', 1}},
      {"udisksctl [unmount]", {'M', -1}},
  };
  // A check of the passphrase on the file unlocks nothing.
  if (call.starts_with("cryptsetup [open] [--test-passphrase]")) return std::nullopt;
  for (const auto& [start, effect] : table) {
    if (call.starts_with(start)) return effect;
  }
  return std::nullopt;
}

// The calls of a run, without the lines the umount stand-in adds.
Calls ProgramCalls(const StandIns& stand) {
  Calls calls;
  for (const std::string& line : stand.Calls()) {
    if (!line.starts_with("owner ")) calls.push_back(line);
  }
  return calls;
}

struct Left {
  std::map<char, int> held;     // taken and not given back by a call that went through
  std::map<char, int> untried;  // taken and never even asked back
};

// What the calls left, the failed call (1-based; 0: none) changing nothing.
Left LeftBy(const Calls& calls, std::size_t failed) {
  Left left;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::optional<Effect> effect = EffectOf(calls[i]);
    if (!effect) continue;
    if (effect->change < 0)
      left.untried[effect->kind] = std::max(0, left.untried[effect->kind] - 1);
    if (i + 1 == failed) continue;
    left.held[effect->kind] += effect->change;
    if (effect->change > 0) ++left.untried[effect->kind];
  }
  return left;
}

bool Nothing(const std::map<char, int>& counts) {
  return std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.second <= 0; });
}

// One command under one keeper: how to set it up, run it and judge it.
struct Command {
  std::string name;
  bool as_user;
  std::size_t ledger = 0;   // enter: the ledger program's call (1-based)
  std::size_t closing = 0;  // make, check: the first call of the final close (1-based)
  std::size_t scrub = 0;    // check: the scrub's call (1-based)
  std::size_t asking = 0;   // the calls before the passphrase, which only ask
};

// The kernel still shows the chest on a loop device.
bool AttachedForReal(const StandIns& stand) {
  return !testing::LoopDevicesOf(stand.Chest()).empty();
}

// The chest a grow starts from, and the size it grows to.
constexpr std::int64_t kGrowFrom = 1048576;
constexpr std::int64_t kGrowTo = 3 * kGrowFrom;

void Prepare(StandIns& stand, const Command& c) {
  if (c.name == "make") return;
  // Root runs the ledger program only for an owner the password database
  // knows; root itself is one. A grow's root checks the file as the owner,
  // whose programs could send root no signal: here it grows its own.
  if (c.name == "enter" || c.name == "grow") stand.OwnedBy(std::nullopt);
  stand.PutChest();
  // Grown by the tool itself, as the owner or the ordinary user.
  if (c.name == "grow") ::chmod(stand.Chest().c_str(), 0666);
  if (c.name == "close") (void)stand.AttachChest();
}

// The call that grows the filesystem, under either keeper.
bool GrowsTheFilesystem(const std::string& call) {
  return call.starts_with("btrfs [filesystem] [resize]") ||
         call.find("[org.freedesktop.UDisks2.Filesystem.Resize]") != std::string::npos;
}

std::int64_t LengthOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

struct Outcome {
  ProgramResult ran;
  Calls calls;
  std::size_t ctrl_c_at = 0;  // the call during which the group got SIGINT (0: none)
};

// Runs the command, sending sig once its standard error shows a line that
// starts with `at`.
ProgramResult RunSignalledAt(const StandIns& stand, const Command& c,
                             const std::vector<std::string>& args, const std::string& at, int sig) {
  ProgramResult result;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return result;
  const std::vector<std::string> argv = stand.Argv(args, c.as_user);
  const testing::ProgramOptions options = stand.Options(c.as_user);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    testing::ExecInChild(argv, options);
  }
  ::close(err[1]);
  bool sent = false;
  char buf[4096];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.err.append(buf, static_cast<std::size_t>(n));
    if (!sent && result.err.find("\n" + at) != std::string::npos) {
      ::kill(pid, sig);
      sent = true;
    }
  }
  ::close(err[0]);
  const int status = testing::WaitOrKill(pid);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string Describe(const Command& c, const std::string& point) {
  return c.name + (c.as_user ? " (desktop) " : " (root) ") + point;
}

// Whether one injected point left exactly what it should; says why not.
bool Judge(const StandIns& stand, const Command& c, const Outcome& o, std::size_t point,
           bool failed, int sig) {
  ProgramResult ran = o.ran;
  ran.err = testing::WithoutEmulatorNotes(ran.err);
  // A signal while the tool only asks whether the keeper will serve, before
  // the passphrase, has its ordinary effect: nothing has begun that would
  // need a word.
  const std::size_t first_signal = sig != 0 ? point : o.ctrl_c_at;
  const bool while_asking = first_signal != 0 && first_signal <= c.asking;
  const bool after_ledger = c.ledger != 0 && point >= c.ledger;
  // Once the ledger program has ended, enter closes the chest as close does:
  // a signal that comes meanwhile ends the tool once the chest is closed.
  const bool in_final_close =
      after_ledger && ((sig != 0 && point > c.ledger) || o.ctrl_c_at > c.ledger);
  // Sent by another process than the tool's own programs (not the Ctrl-C).
  const int sent = sig;
  // A Ctrl-C during the way back comes on top of the first failure or
  // signal; the run then ends by that first signal, or by SIGINT.
  if (o.ctrl_c_at != 0 && sig == 0) sig = SIGINT;
  const bool chest_there = std::filesystem::exists(stand.Chest());
  const Left left = LeftBy(o.calls, failed ? point : 0);
  const bool in_closing = c.closing != 0 && point >= c.closing;
  std::vector<std::string> wrong;
  const auto want = [&](bool ok, const std::string& what) {
    if (!ok) wrong.push_back(what);
  };

  // Any interrupt signal another process sends while the ledger program
  // runs is passed on to it; the tool ends by it too, once the chest is
  // closed.
  const bool relayed = point == c.ledger && sent != 0;
  const bool closed_line = ran.out.find("closed. ") != std::string::npos;

  // How it ended.
  if (sig != 0 && (!after_ledger || in_final_close)) {
    want(ran.signal == sig, "ended by signal " + std::to_string(sig));
  } else if (relayed) {
    want(ran.signal == (closed_line ? sig : 0),
         closed_line ? "ended by the signal passed on" : "not ended by a signal when not closed");
  } else {
    want(ran.signal == 0, "not ended by a signal");
    // An unmount, lock or detach that fails while the kernel shows the
    // mount, the unlocked volume or the loop device gone is no failure: the
    // stand-ins mount and unlock nothing for real, and the disk service's
    // stand-in attaches nothing.
    const std::optional<Effect> effect =
        point >= 1 && point <= o.calls.size() ? EffectOf(o.calls[point - 1]) : std::nullopt;
    const bool gone =
        effect && effect->change < 0 &&
        (effect->kind == 'M' || effect->kind == 'U' || (effect->kind == 'L' && c.as_user));
    if (failed && !gone) want(ran.exit_code != 0, "a failure reported by the exit status");
  }
  // What it said and what it left.
  if (c.name == "make" && !in_closing) {
    want(!chest_there, "no file after an unfinished make");
    want(Nothing(left.held), "nothing left attached, unlocked or mounted");
    want(ran.out.empty(), "nothing on standard output");
    if (sig != 0 && !while_asking) {
      want(ran.err.ends_with("no — interrupted; nothing was made\n"), "the line");
    }
  } else if (c.name == "make") {
    want(chest_there, "the finished chest kept");
    want(Nothing(left.untried), "every step of the close tried");
    if (sig != 0 && !failed) want(ran.out.starts_with("made. "), "made.");
  } else if (c.name == "check" && !in_closing) {
    // Opened for the check, or not opened at all: closed again.
    want(Nothing(left.held), "nothing left attached, unlocked or mounted");
    want(ran.out.empty(), "nothing on standard output");
    if (sig != 0 && !while_asking) {
      want(ran.err.ends_with(point >= c.scrub
                                 ? "no — interrupted; the check stopped, and the chest is closed "
                                   "again\n"
                                 : "no — interrupted; nothing was opened\n"),
           "the line");
    }
  } else if (c.name == "check") {
    // The check had read the chest when the close began: its report stands.
    want(ran.out.starts_with("no damage found in "), "the report");
    want(Nothing(left.untried), "every step of the close tried");
  } else if (c.name == "grow") {
    // Whether the filesystem began to grow, as the calls show it.
    const bool grew = std::any_of(o.calls.begin(), o.calls.end(), GrowsTheFilesystem);
    const std::int64_t length = LengthOf(stand.Chest());
    if (!grew) {
      want(length == kGrowFrom, "the file cut back to its old length");
      want(Nothing(left.held), "nothing left attached, unlocked or mounted");
      want(ran.out.empty(), "nothing on standard output");
      if (sig != 0 && !while_asking) {
        want(ran.err.ends_with("no — interrupted; nothing was grown, and " + stand.Chest() +
                               " opens as before\n"),
             "the line");
      }
    } else {
      want(length == kGrowTo, "the longer file kept once the filesystem began to grow");
      want(Nothing(left.untried), "every step of the close tried");
      if (sig != 0 && !failed) want(ran.out.starts_with("grown. "), "grown.");
    }
  } else if (c.name == "open" || (c.name == "enter" && !after_ledger)) {
    want(Nothing(left.held), "nothing left attached, unlocked or mounted");
    want(ran.out.empty(), "nothing on standard output");
    if (sig != 0 && !while_asking) {
      want(ran.err.ends_with("no — interrupted; nothing was opened\n"), "the line");
    }
  } else {
    // close, or enter once the ledger program ran: the chest is closed, or
    // what would not close is reported.
    want(closed_line || ran.exit_code != 0 || ran.signal != 0, "closed, or reported");
    if (closed_line && !c.as_user) want(!AttachedForReal(stand), "nothing attached after closed.");
    if (c.as_user && c.name == "close") want(Nothing(left.untried), "every step tried");
  }
  if (!c.as_user && ran.out.find("closed. ") == std::string::npos && ran.exit_code == 0 &&
      ran.signal == 0) {
    want(!AttachedForReal(stand), "nothing attached");
  }
  // The last line names what the kernel still shows, and only then. (Only
  // root's loop devices are real; the other stand-ins change nothing.)
  if (!c.as_user) {
    const bool says_left = ran.err.find(" is still ") != std::string::npos;
    want(says_left == AttachedForReal(stand), "the last line to match what the kernel shows");
  }
  std::string then;
  if (o.ctrl_c_at != 0) then = ", then Ctrl-C at call " + std::to_string(o.ctrl_c_at);
  for (const std::string& w : wrong) {
    ADD_FAILURE() << Describe(c, (failed ? "failing at call "
                                         : "signal " + std::to_string(sig) + " at call ") +
                                     std::to_string(point) + then)
                  << ": expected " << w << "\nout: " << ran.out << "err: " << ran.err << "exit "
                  << ran.exit_code << " signal " << ran.signal << "\ncalls:\n"
                  << ::testing::PrintToString(o.calls);
  }
  return wrong.empty();
}

// Tries every point of one command under both keepers; prints one summary
// line and expects every point to leave exactly what it should.
void TryEveryPoint(const std::string& name) {
  // The tool keeps a signal ignored that its caller ignored (as a shell does
  // for the interrupt and quit signals of a job in the background); here it
  // must start with their ordinary handling.
  for (int sig : kSignals) (void)std::signal(sig, SIG_DFL);
  // A make fills 128 MiB each time: in memory, that costs the random bytes
  // alone, not the disk as well.
  std::optional<testing::ScopedEnv> in_memory;
  if (::access("/dev/shm", W_OK) == 0) in_memory.emplace("TMPDIR", "/dev/shm");
  std::vector<Command> commands = {{name, false}, {name, true}};
  if (name == "check") commands = {{name, false}};
  int tried = 0;
  int kept = 0;
  int second = 0;  // of them, with Ctrl-C during the way back
  for (Command& c : commands) {
    std::vector<std::string> args = {c.name, "box.chest"};
    if (c.name == "make") args = {"make", "box.chest", "--size", "128M"};
    if (c.name == "grow") args = {"grow", "box.chest", "--size", std::to_string(kGrowTo)};
    // A run without injection gives the steps to try.
    Calls baseline;
    {
      StandIns stand;
      Prepare(stand, c);
      stand.Inject(0, 0, 0);
      (void)stand.Run(args, c.as_user);
      baseline = ProgramCalls(stand);
    }
    ASSERT_FALSE(baseline.empty()) << c.name;
    for (std::size_t i = 0; i < baseline.size(); ++i) {
      if (baseline[i].starts_with("mavo ")) c.ledger = i + 1;
    }
    while (c.asking < baseline.size() && (baseline[c.asking] == testing::kServiceAsked ||
                                          baseline[c.asking] == testing::kAuthorityAsked ||
                                          baseline[c.asking] == testing::kResizeAsked ||
                                          baseline[c.asking] == testing::kKeySlotsAsked)) {
      ++c.asking;
    }
    if (c.name == "check") {
      for (std::size_t i = 0; i < baseline.size(); ++i) {
        if (baseline[i].starts_with("btrfs ")) c.scrub = i + 1;
      }
      ASSERT_NE(c.scrub, 0U) << ::testing::PrintToString(baseline);
      c.closing = c.scrub + 1;
    }
    if (c.name == "make") {
      // The final close begins with the unmount after the last mount.
      for (std::size_t i = 0; i < baseline.size(); ++i) {
        if (baseline[i].starts_with("mount ") || baseline[i].starts_with("udisksctl [mount]")) {
          c.closing = i + 2;
        }
      }
    }
    // One run: a failure (sig 0) or a signal at call point, and Ctrl-C to
    // the whole process group at call ctrl_c (0: none). The calls it made.
    const auto run = [&](std::size_t point, int sig, std::size_t ctrl_c) {
      StandIns stand;
      stand.own_group = true;
      Prepare(stand, c);
      const int at = static_cast<int>(point);
      stand.Inject(sig == 0 ? at : 0, sig == 0 ? 0 : at, sig, static_cast<int>(ctrl_c));
      Outcome o{stand.Run(args, c.as_user), {}, ctrl_c};
      o.calls = ProgramCalls(stand);
      ++tried;
      if (ctrl_c != 0) ++second;
      if (Judge(stand, c, o, point, sig == 0, sig)) ++kept;
      return o.calls;
    };
    for (std::size_t point = 1; point <= baseline.size(); ++point) {
      // A make's steps each get one of the four signals in turn (and all
      // four at the fill below), as every make fills 128 MiB; the other
      // commands get all four at every step.
      std::vector<int> sent = {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT};
      if (c.name == "make") sent = {0, kSignals[point % kSignals.size()]};
      // A question that fails is no failure of the command: it goes on as
      // if the answer had been yes (the keeper's own tests show that), so
      // only the signals come there. So does a look at the key slots, before
      // the passphrase and after a make's cryptsetup.
      if (point <= c.asking || baseline[point - 1] == testing::kKeySlotsAsked) {
        sent.erase(sent.begin());
      }
      for (int sig : sent) {
        const Calls calls = run(point, sig, 0);
        // Every call after the failure or the signal goes back: undo, or
        // close. A second interrupt, as Ctrl-C typed again, comes during
        // each in turn; for a make only after a signal, as its fills are
        // dear, and for the others after a failure and after SIGINT.
        const bool again = c.name == "make" ? sig != 0 : sig == 0 || sig == SIGINT;
        if (!again) continue;
        for (std::size_t back = point + 1; back <= calls.size(); ++back) {
          (void)run(point, sig, back);
        }
      }
    }
    // Ctrl-C during each step of a close that nothing else stopped: close
    // itself, and the close at the end of make and enter; and during a
    // grow's growth of the filesystem, which must not be cut short either,
    // and the close after it.
    const auto growth = std::find_if(baseline.begin(), baseline.end(), GrowsTheFilesystem);
    const std::size_t growing =
        growth == baseline.end() ? 0 : static_cast<std::size_t>(growth - baseline.begin()) + 1;
    for (std::size_t back = 1; back <= baseline.size(); ++back) {
      const bool closing = c.name == "close" || (c.closing != 0 && back >= c.closing) ||
                           (c.ledger != 0 && back > c.ledger) || (growing != 0 && back >= growing);
      if (closing) (void)run(back, SIGINT, back);
    }
    if (c.name == "make" || c.name == "grow") {
      for (int sig : kSignals) {
        StandIns stand;
        Prepare(stand, c);
        stand.Inject(0, 0, 0);
        Outcome o{RunSignalledAt(stand, c, args, "filling ", sig), {}};
        o.calls = ProgramCalls(stand);
        ++tried;
        // The signal comes during the fill (or, at the latest, before a
        // make's program ran or a grow's filesystem grew), so nothing is
        // attached and no file stays, or grows.
        if (Judge(stand, c, o, 0, false, sig)) ++kept;
      }
    }
  }
  std::printf(
      "injection points of %s: %d tried (%d with Ctrl-C during the way back), %d left exactly "
      "what they should\n",
      name.c_str(), tried, second, kept);
  (void)std::fflush(stdout);
  EXPECT_EQ(kept, tried);
}

TEST(Injection, EveryFailureAndInterruptOfMakeLeavesAFinishedChestOrNoFile) {
  SKIP_UNLESS_ROOT();
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizers the fills take too long to try every point; the
  // plain build tries them all.
  GTEST_SKIP() << "every make fills 128 MiB: left to the plain build";
#endif
  TryEveryPoint("make");
}

TEST(Injection, EveryFailureAndInterruptOfOpenLeavesNothingOpen) {
  SKIP_UNLESS_ROOT();
  TryEveryPoint("open");
}

TEST(Injection, EveryFailureAndInterruptOfCloseClosesOrReports) {
  SKIP_UNLESS_ROOT();
  TryEveryPoint("close");
}

TEST(Injection, EveryFailureAndInterruptOfEnterClosesOrReports) {
  SKIP_UNLESS_ROOT();
  TryEveryPoint("enter");
}

TEST(Injection, EveryFailureAndInterruptOfCheckLeavesTheChestClosedAgain) {
  SKIP_UNLESS_ROOT();
  TryEveryPoint("check");
}

TEST(Injection, EveryFailureAndInterruptOfGrowKeepsTheChestAsItWasOrGrown) {
  SKIP_UNLESS_ROOT();
  TryEveryPoint("grow");
}

}  // namespace
}  // namespace mavo::cli
