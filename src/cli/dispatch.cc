#include "cli/dispatch.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "cli/commands.h"
#include "cli/enter.h"
#include "cli/owner.h"
#include "cli/status.h"
#include "cli/usage.h"
#include "sys/interrupts.h"
#include "sys/output.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

using Handler = text::Result<int> (*)(const Args&, Hold&);

text::Result<int> StatusCommand(const Args& /*ignored*/, Hold& /*never held*/) {
  if (text::Result<void> listed = status(); !listed) return text::Fail(listed.error());
  return 0;
}

struct Command {
  std::string_view word;
  Handler handler;
};

// The commands by their words, matched exactly and with their case; help and
// words that are no command have no handler. Words after "status" are
// ignored.
constexpr std::array<Command, 6> kCommands = {{
    {"make", make_},
    {"open", open},
    {"enter", enter},
    {"close", closeChest},
    {"passphrase", ChangePassphrase},
    {"status", StatusCommand},
}};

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

int Dispatch(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    usage();
    return kUsageError;
  }
  const std::string& word = args[1];
  if (word == "help" || word == "-h" || word == "--help") {
    usage();
    return 0;
  }
  const Handler handler = HandlerFor(word);
  if (handler == nullptr) {
    sys::WriteOut(STDERR_FILENO, "unknown command " + text::Quote(word) + "\n\n");
    usage();
    return kUsageError;
  }
  ActForOwner();
  // Whatever the command held stays held until its last line is out.
  Hold held;
  const text::Result<int> result = handler(Args(args.begin() + 2, args.end()), held);
  if (!result) sys::WriteOut(STDERR_FILENO, FailureLine(result.error().message()));
  // An interrupt held off while the command finished or undid its steps now
  // takes its ordinary effect, so that callers see how the tool ended.
  if (const int sig = sys::Interrupted(); sig != 0) sys::EndBy(sig);
  return result ? *result : kFailed;
}

}  // namespace mavo::cli
