#include "cli/enter.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "chest/chest_file.h"
#include "chest/lifecycle.h"
#include "chest/writable.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/room_left.h"
#include "cli/say.h"
#include "sys/child_wait.h"
#include "sys/interrupts.h"
#include "sys/output.h"
#include "sys/own_executable.h"
#include "sys/program_search.h"
#include "sys/spawn.h"
#include "sys/users.h"
#include "text/path.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

constexpr const char* kLedger = "mavo";
// The tool's exit status when a signal ended the ledger program.
constexpr int kEndedBySignal = 255;

// How the ledger program ended: its wait status, and the first signal that
// another process sent the tool while it ran, which went on to it (0 when
// none did).
struct LedgerEnd {
  int status = 0;
  int relayed = 0;
};

// Runs the ledger program and waits for it. Meanwhile an interrupt,
// termination, hang-up or quit signal that another process sends the tool
// (sudo passing on a kill, the end of an ssh session) is passed on to it;
// the terminal's own signals reach it from the terminal and are its
// business, and so are those it sends the tool itself, so the tool lets
// them go.
text::Result<LedgerEnd> RunLedger(const std::string& found, const std::string& mount,
                                  const chest::Context& context) {
  const std::optional<sys::User>& as = context.owner.acted_for;
  const text::Result<pid_t> pid = sys::Spawn(found, {LedgerProgram(), mount},
                                             {.stdio = {}, .as = as, .group = sys::Group::kTool});
  if (!pid) return text::Fail(pid.error());
  LedgerEnd end;
  (void)sys::AwaitEnd(*pid, context.interrupt, [&](const sys::TakenSignal& taken) {
    if (!sys::Relays(taken, *pid)) return;
    (void)::kill(*pid, taken.number);
    if (end.relayed == 0) end.relayed = taken.number;
  });
  end.status = sys::Wait(*pid);
  return end;
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

text::Result<std::string> FindLedger() {
  const std::string program = LedgerProgram();
  text::Result<std::string> found = sys::FindProgram(program);
  if (found || program != kLedger) return found;
  // Looked for beside the tool too, which the search path's words do not say.
  const std::optional<std::string> self = sys::OwnExecutable();
  if (!self) return found;
  return text::Fail(found.error().message() + ", nor beside mavo-chest in " +
                    text::ShownName(text::Parent(*self)));
}

std::string LedgerProgram() {
  const std::optional<std::string> self = sys::OwnExecutable();
  if (!self) return kLedger;
  const std::string beside = text::Join(text::Parent(*self), kLedger);
  return exists(beside) ? beside : kLedger;
}

text::Result<Ending> enter(const Args& args, const chest::Context& context) {
  const sys::Owner& owner = context.owner;
  bool read_only = false;
  const text::Result<std::string> path = pathAnd(args, {}, {{"read-only", &read_only}});
  if (!path) return text::Fail(path.error());
  // The ledger program writes in the chest: one that must not or cannot
  // change is refused before anything, with the command that reads it.
  const std::string reads = "mavo-chest open --read-only " + text::ShellWord(*path);
  if (read_only) {
    return text::Fail("enter opens a chest for mavo, which writes in it; to read it unchanged: " +
                      reads);
  }
  // The file held here is the one every later step uses.
  text::Result<sys::Fd> held = chest::OpenChestFile(*path, chest::ChestUse::kHold, owner);
  const chest::Writable writable =
      held ? chest::WritableOf(held->get(), owner).value_or(chest::Writable::kYes)
           : chest::Writable::kYes;
  if (writable == chest::Writable::kNotTheFile) {
    return text::Fail(*path +
                      " may be read but not written, and mavo writes in it; to read it: " + reads);
  }
  if (writable == chest::Writable::kNotTheFileSystem) {
    return text::Fail(*path + " lies on a read-only file system, and mavo writes in it; " +
                      "to read it: " + reads);
  }
  // Looked for before anything is asked or opened: a chest opened only to
  // find nothing to run in it would be closed again at once.
  const text::Result<std::string> ledger = FindLedger();
  if (!ledger) return text::Fail(ledger.error());
  const text::Result<chest::Opened> opened =
      openIt(*path, std::move(held), keepers::Access::kReadWrite, "", context);
  if (!opened) return text::Fail(opened.error());

  // An interrupt that came as the opening ended: the chest is closed again
  // without starting the ledger program, and the tool ends by that signal.
  if (context.interrupt.Came()) {
    if (text::Result<void> closed = chest::Close(*path, context); !closed) {
      return text::Fail(
          text::Error::Wrap("interrupted, and the chest would not close: ", closed.error()));
    }
    return text::Fail("interrupted; the chest was closed again");
  }

  if (const std::optional<std::string> warning =
          RoomWarning(*path, opened->Mount, context.prefix)) {
    say(*warning);
  }
  // A signal that comes from here on until the ledger program has ended is
  // its business or passed on to it; one that comes while the chest closes
  // afterwards ends the tool once the chest is closed.
  // Root running for a user hands the ledger program to that user, so that
  // what it writes in the vault is the user's and not root's.
  const text::Result<LedgerEnd> ended = RunLedger(*ledger, opened->Mount, context);
  const text::Result<void> closed = chest::Close(*path, context);
  if (!closed) {
    return text::Fail(
        text::Error::Wrap("mavo has finished, and the chest would not close: ", closed.error()));
  }
  sys::WriteOut(STDOUT_FILENO, "closed. " + *path + " is one file again.\n");
  if (!ended) return text::Fail(ended.error());
  // Whoever asked the tool to end sees it end so, as it would have without
  // a chest to close.
  Ending ending{.status = 0, .signal = ended->relayed};
  if (WIFEXITED(ended->status)) ending.status = WEXITSTATUS(ended->status);
  if (WIFSIGNALED(ended->status)) ending.status = kEndedBySignal;
  return ending;
}

}  // namespace mavo::cli
