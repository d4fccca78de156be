#include "cli/dispatch.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

#include "chest/context.h"
#include "chest/keeper_choice.h"
#include "cli/check.h"
#include "cli/commands.h"
#include "cli/enter.h"
#include "cli/grow.h"
#include "cli/settle_owner.h"
#include "cli/status.h"
#include "cli/usage.h"
#include "cli/version.h"
#include "sys/interrupts.h"
#include "sys/output.h"
#include "sys/private_memory.h"
#include "sys/standard_streams.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

using Handler = text::Result<Ending> (*)(const Args&, const chest::Context&);

text::Result<Ending> StatusCommand(const Args& /*ignored*/, const chest::Context& context) {
  if (text::Result<void> listed = status(context.owner, context.prefix); !listed) {
    return text::Fail(listed.error());
  }
  return Ending{};
}

struct Command {
  std::string_view word;
  Handler handler;
};

// The commands by their words, matched exactly and with their case; help and
// words that are no command have no handler. Words after "status" are
// ignored.
constexpr std::array<Command, 9> kCommands = {{
    {"make", make_},
    {"open", open},
    {"enter", enter},
    {"close", closeChest},
    {"check", CheckChest},
    {"grow", GrowChest},
    {"passphrase", NewPassphrase},
    {"recovery-key", NewRecoveryKey},
    {"status", StatusCommand},
}};

// The status a run that went as far as it should ends with: a line that
// standard output did not take makes it a failure, said on standard error.
int Ended(int status) {
  const std::optional<text::Error> failed = sys::OutputFailure();
  if (!failed) return status;
  sys::WriteOut(STDERR_FILENO, FailureLine(failed->message()));
  return status == 0 ? kFailed : status;
}

Handler HandlerFor(std::string_view word) {
  for (const Command& command : kCommands) {
    if (command.word == word) return command.handler;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> CommandWords() {
  std::vector<std::string_view> words;
  words.reserve(kCommands.size());
  for (const Command& command : kCommands) words.push_back(command.word);
  return words;
}

std::string FailureLine(std::string_view message) {
  return "no \u2014 " + std::string(message) + "\n";
}

int Main(int argc, char** argv, const std::string& prefix) {
  // Before any descriptor is made: none may take the number of a standard
  // stream the tool was started without.
  if (const auto taken = sys::TakeStandardStreams(); !taken) {
    sys::WriteOut(STDERR_FILENO, FailureLine(taken.error().message()));
    return kFailed;
  }
  // Before any passphrase is in memory: no core dump may hold it.
  if (const auto kept = sys::KeepMemoryPrivate(); !kept) {
    sys::WriteOut(STDERR_FILENO, FailureLine(kept.error().message()));
    return kFailed;
  }
  return Dispatch(std::vector<std::string>(argv, argv + argc), prefix);
}

int Dispatch(const std::vector<std::string>& args, const std::string& prefix_dir) {
  // A reader that went away fails the write (EPIPE) rather than ending the
  // tool midway; what standard output did not take ends the run with a
  // failure (Ended).
  const sys::BrokenPipeIgnored broken_pipe;
  if (args.size() < 2) {
    usage(STDERR_FILENO);
    return kUsageError;
  }
  // What was asked for goes to standard output, where a pager or a file
  // takes it; the usage after a mistake stays with the mistake.
  const std::string& word = args[1];
  if (word == "help" || word == "-h" || word == "--help") {
    usage(STDOUT_FILENO);
    return Ended(0);
  }
  if (word == "--version") {
    sys::WriteOut(STDOUT_FILENO, "mavo-chest " + std::string(kVersion) + "\n");
    return Ended(0);
  }
  const Handler handler = HandlerFor(word);
  if (handler == nullptr) {
    sys::WriteOut(STDERR_FILENO, "unknown command " + text::Quote(word) + "\n\n");
    usage(STDERR_FILENO);
    return kUsageError;
  }
  // Whom the command works for is settled here, once, before it does
  // anything, and every step is handed the same answer.
  const text::Result<sys::Owner> owner = SettleOwner();
  if (!owner) {
    sys::WriteOut(STDERR_FILENO, FailureLine(owner.error().message()));
    return kFailed;
  }
  // The interrupt signals wait, for the whole command, until a step takes
  // them: a command finishes or undoes what it began, and says why it
  // stopped, before an interrupt ends the tool.
  const sys::Interrupt interrupt;
  // Where the system's files are, and who runs the command's programs, made
  // once: every step is handed these.
  const sys::Prefix prefix(prefix_dir);
  chest::Chosen chosen(*owner, interrupt, prefix);
  const chest::Context context{.owner = *owner,
                               .prefix = prefix,
                               .interrupt = interrupt,
                               .keeper = chosen.keeper(),
                               .runner = chosen.runner()};
  const text::Result<Ending> result = handler(Args(args.begin() + 2, args.end()), context);
  const int pending = interrupt.Signal();
  // A wait that the signal itself cut short (the prompt) has nothing to add
  // to the signal.
  const bool cut_short = !result && pending != 0 && result.error().number() == EINTR;
  if (!result && !cut_short) sys::WriteOut(STDERR_FILENO, FailureLine(result.error().message()));
  // How callers see the tool end: by the signal the command passed on, or by
  // the one that came while it finished or undid its steps.
  const int sig = result && result->signal != 0 ? result->signal : pending;
  if (sig != 0) {
    if (result) (void)Ended(0);
    sys::EndBy(sig);
  }
  return result ? Ended(result->status) : kFailed;
}

}  // namespace mavo::cli
