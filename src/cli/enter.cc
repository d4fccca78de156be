#include "cli/enter.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "chest/keeper_choice.h"
#include "chest/lifecycle.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/owner.h"
#include "sys/interrupts.h"
#include "sys/output.h"
#include "sys/process.h"
#include "sys/users.h"
#include "text/path.h"

namespace mavo::cli {
namespace {

constexpr const char* kLedger = "mavo";
// The tool's exit status when a signal ended the ledger program.
constexpr int kEndedBySignal = 255;

// Who the ledger program runs as: root running for another owner (under
// sudo) hands it to that owner, so that what it writes in the vault is the
// owner's and not root's. Nothing, to run it as the tool's own user.
text::Result<std::optional<sys::User>> LedgerUser() {
  const std::int32_t uid = owner();
  if (::geteuid() != 0 || uid == 0) return std::nullopt;
  text::Result<sys::User> user = sys::LookUpUser(static_cast<uid_t>(uid));
  if (!user) {
    return text::Fail(text::Error::Wrap("mavo cannot run as the chest's owner: ", user.error()));
  }
  return std::optional<sys::User>(*std::move(user));
}

// How the ledger program ended: its wait status, or why it could not start.
// While it runs, relay passes on to it what another process sends the tool.
text::Result<int> RunLedger(const std::string& mount, const std::optional<sys::User>& as,
                            sys::Relay& relay) {
  const std::string program = LedgerProgram();
  const text::Result<std::string> found = sys::FindProgram(program);
  if (!found) return text::Fail(found.error());
  const text::Result<pid_t> pid = sys::Spawn(*found, {program, mount}, sys::Stdio{}, as);
  if (!pid) return text::Fail(pid.error());
  relay.To(*pid);
  // Reaped only once nothing is passed on any more, so that its pid is still
  // its own whenever a signal goes to it.
  (void)sys::AwaitEnd(*pid);
  relay.Stop();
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
  const std::string beside = text::Join(text::Parent(self), kLedger);
  return exists(beside) ? beside : kLedger;
}

text::Result<int> enter(const Args& args, Hold& held) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  // Settled before anything is opened, so that a refusal leaves nothing open.
  const text::Result<std::optional<sys::User>> as = LedgerUser();
  if (!as) return text::Fail(as.error());
  // Held from the opening on: once the chest is open, interrupt and hang-up
  // signals (the terminal going away) wait until it is closed again.
  const text::Result<chest::Opened> opened = openIt(*path, held);
  if (!opened) return text::Fail(opened.error());

  // Held back from before the last look at the interrupts until the ledger
  // program runs, so that a termination, hang-up or quit signal sent in
  // between still reaches it.
  sys::Relay relay;
  // An interrupt that came as the opening ended: the chest is closed again
  // without starting the ledger program, and the tool ends by that signal.
  if (sys::Interrupted() != 0) {
    relay.Stop();  // what was held back is only recorded, as during the opening
    const std::unique_ptr<keepers::keeper> keeper = chest::Keeper();
    if (text::Result<void> closed = chest::Close(*path, *keeper); !closed) {
      return text::Fail(
          text::Error::Wrap("interrupted, and the chest would not close: ", closed.error()));
    }
    return text::Fail("interrupted; the chest was closed again");
  }

  // From here on the signals do not end the tool: the ledger program receives
  // the terminal's own, and those another process sends the tool (sudo
  // passing on a kill or the end of an ssh session) are passed on to it. The
  // chest is closed once it has ended.
  const text::Result<int> ended = RunLedger(opened->Mount, *as, relay);
  // Nothing held back while closing, should the program not have started.
  relay.Stop();
  const std::unique_ptr<keepers::keeper> keeper = chest::Keeper();
  const text::Result<void> closed = chest::Close(*path, *keeper);
  sys::Forget();
  if (!closed) {
    return text::Fail(
        text::Error::Wrap("mavo has finished, and the chest would not close: ", closed.error()));
  }
  sys::WriteOut(STDOUT_FILENO, "closed. " + *path + " is one file again.\n");
  // Whoever asked the tool to end sees it end so, as it would have without
  // a chest to close.
  if (const int sig = sys::Relayed(); sig != 0) sys::EndBy(sig);
  if (!ended) return text::Fail(ended.error());
  if (WIFEXITED(*ended)) return WEXITSTATUS(*ended);
  if (WIFSIGNALED(*ended)) return kEndedBySignal;
  return 0;
}

}  // namespace mavo::cli
