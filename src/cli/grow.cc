#include "cli/grow.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "chest/chest_file.h"
#include "chest/grow.h"
#include "chest/kernel.h"
#include "cli/fill_meter.h"
#include "cli/passphrase.h"
#include "cli/say.h"
#include "size/size.h"
#include "sys/interrupts.h"
#include "sys/output.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

// How often a passphrase typed on a terminal is asked for, as open does.
constexpr int kTries = 3;

// The passphrase, asked for and checked by cryptsetup on the file itself
// before a byte of it is written: typed on a terminal, it may be asked for
// again.
text::Result<sys::Secret> CheckedPassphrase(const chest::GrowingChest& chest,
                                            const chest::Context& context) {
  const int tries = FromAFile() ? 1 : kTries;
  for (int tried = 1;; ++tried) {
    text::Result<sys::Secret> secret =
        passphrase("chest passphrase: ", context.owner, context.interrupt, context.prefix);
    if (!secret) return secret;
    say("checking the passphrase\u2026");
    const text::Result<void> opens = chest::TestUnlock(chest, secret->view(), context);
    if (opens) return secret;
    if (context.interrupt.Came()) {
      return text::Fail("interrupted; nothing was grown, and " + chest.path + " opens as before");
    }
    const bool wrong = opens.error().number() == keepers::kWrongPassphrase;
    if (!wrong || tried == tries) return text::Fail(opens.error());
    say("that passphrase does not open " + chest.path + "; try again.");
  }
}

}  // namespace

text::Result<Ending> GrowChest(const Args& args, const chest::Context& context) {
  std::string size_text;
  const text::Result<std::string> path = pathAnd(args, {{"size", &size_text}});
  if (!path) return text::Fail(path.error());
  if (size_text.empty()) return text::Fail("say how large it is to become: --size 1G");
  const text::Result<std::int64_t> size = size::Parse(size_text);
  if (!size) return text::Fail(size.error());
  // The chest file is the user's, and so is every program that reads it
  // (the context's runner): root running for a user lends it nothing. The
  // file held here is the one every later step uses.
  const text::Result<chest::GrowingChest> chest = chest::MayGrow(
      *path, chest::OpenChestFile(*path, chest::ChestUse::kHold, context.owner), *size, context);
  if (!chest) return text::Fail(chest.error());
  keepers::keeper& keeper = context.keeper;
  if (text::Result<void> ready = chest::Ready(context.prefix); !ready) {
    return text::Fail(ready.error());
  }
  if (text::Result<void> serves = keeper.Serves(); !serves) return text::Fail(serves.error());
  if (text::Result<void> grows = keeper.Grows(); !grows) {
    return text::Fail(grows.error().message() + "; grow it as root: sudo mavo-chest grow " +
                      text::ShellWord(*path) + " --size " + size::Word(*size));
  }

  // Said once, before the first try, as open says it.
  if (const std::optional<std::string>& note = chest->note) say(*note);
  const text::Result<sys::Secret> secret = CheckedPassphrase(*chest, context);
  if (!secret) return text::Fail(secret.error());
  const std::string shown = size::Write(*size);
  const std::string through = ", through " + keeper.Name() + ".";
  if (chest->length < *size) {
    say("growing " + *path + " from " + size::Write(chest->length) + " to " + shown + through);
  } else {
    say(*path + " is " + shown + " long already; growing the filesystem inside it to match" +
        through);
  }
  const text::Result<chest::Grown> grown =
      chest::Grow(*chest, *size, secret->view(), say, StderrFillMeter(), context);
  if (!grown) return text::Fail(grown.error());

  std::string said = "grown. " + *path + " is a chest of " + shown;
  if (grown->from == *size) said += ": the grow that was cut short is finished";
  said += ".\n";
  if (const std::optional<std::int64_t> room = grown->room_after) {
    said += "It has room for " + size::Write(*room) + " of books now";
    if (const std::optional<std::int64_t> before = grown->room_before) {
      said += " (" + size::Write(*before) + " before)";
    }
    said += ".\n";
  }
  sys::WriteOut(STDOUT_FILENO, said);
  return Ending{};
}

}  // namespace mavo::cli
