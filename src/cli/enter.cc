#include "cli/enter.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>

#include "chest/keeper_choice.h"
#include "chest/lifecycle.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "sys/output.h"
#include "sys/process.h"

namespace mavo::cli {
namespace {

constexpr const char* kLedger = "mavo";
// The tool's exit status when a signal ended the ledger program.
constexpr int kEndedBySignal = 255;

// Interrupt and termination signals caught and dropped while it lives, so
// that the chest is closed after the ledger program ends. They are caught
// rather than ignored or blocked: the ledger program starts with their
// ordinary handling, and an interrupt typed at the terminal reaches it.
class HeldOpen {
 public:
  HeldOpen() {
    struct sigaction catcher {};
    catcher.sa_handler = [](int) {};
    sigemptyset(&catcher.sa_mask);
    catcher.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &catcher, &old_[i]);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }

 private:
  static constexpr std::array kSignals = {SIGINT, SIGTERM};
  std::array<struct sigaction, kSignals.size()> old_{};
};

// How the ledger program ended: its wait status, or why it could not start.
text::Result<int> RunLedger(const std::string& mount) {
  const std::string program = LedgerProgram();
  const text::Result<std::string> found = sys::FindProgram(program);
  if (!found) return text::Fail(found.error());
  const text::Result<pid_t> pid = sys::Spawn(*found, {program, mount}, sys::Stdio{});
  if (!pid) return text::Fail(pid.error());
  return sys::Wait(*pid);
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string LedgerProgram() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return kLedger;
  self.resize(static_cast<std::size_t>(n));
  const std::string beside = self.substr(0, self.rfind('/') + 1) + kLedger;
  return exists(beside) ? beside : kLedger;
}

text::Result<int> enter(const Args& args) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  const text::Result<chest::Opened> opened = openIt(*path);
  if (!opened) return text::Fail(opened.error());

  const HeldOpen held;
  const text::Result<int> ended = RunLedger(opened->Mount);
  const std::unique_ptr<keepers::keeper> keeper = chest::Keeper();
  if (text::Result<void> closed = chest::Close(*path, *keeper); !closed) {
    return text::Fail(
        text::Error::Wrap("mavo has finished, and the chest would not close: ", closed.error()));
  }
  sys::WriteOut(STDOUT_FILENO, "closed. " + *path + " is one file again.\n");
  if (!ended) return text::Fail(ended.error());
  if (WIFEXITED(*ended)) return WEXITSTATUS(*ended);
  if (WIFSIGNALED(*ended)) return kEndedBySignal;
  return 0;
}

}  // namespace mavo::cli
