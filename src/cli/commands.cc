#include "cli/commands.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/filesystem_room.h"
#include "chest/keeper_choice.h"
#include "chest/kernel.h"
#include "chest/lifecycle.h"
#include "chest/make_refusals.h"
#include "chest/open_refusals.h"
#include "chest/passphrase_change.h"
#include "chest/recovery_key.h"
#include "chest/recovery_marks.h"
#include "chest/unlock_memory.h"
#include "chest/writable.h"
#include "cli/args.h"
#include "cli/fill_meter.h"
#include "cli/passphrase.h"
#include "cli/room_left.h"
#include "cli/say.h"
#include "size/size.h"
#include "sys/interrupts.h"
#include "sys/output.h"
#include "sys/random_bytes.h"
#include "text/quote.h"
#include "text/recovery_key_form.h"

namespace mavo::cli {
namespace {

// The prompts for a passphrase chosen anew: without it, the chest opens only
// with the recovery key that its own command makes.
constexpr std::string_view kChoosePassphrase =
    "choose a passphrase for the chest \u2014 without it, only a recovery key "
    "(mavo-chest recovery-key) opens it: ";
constexpr std::string_view kChooseNewPassphrase =
    "choose a new passphrase \u2014 without it, only a recovery key (mavo-chest recovery-key) "
    "opens the chest: ";

// How often a passphrase typed on a terminal is asked for before open gives
// up.
constexpr int kTries = 3;

// Whether the kernel has what a chest needs and the keeper will do the
// privileged steps for this process: asked before any passphrase, and for
// make before the fill, which would otherwise end in a refusal after
// minutes of writing.
text::Result<void> ReadyThrough(keepers::keeper& keeper, const sys::Prefix& prefix) {
  if (text::Result<void> ready = chest::Ready(prefix); !ready) return ready;
  return keeper.Serves();
}

// A passphrase chosen anew: asked for, then asked again and compared, from
// the file `variable` names or on the terminal. `unchanged` says what the
// command leaves undone when the two differ.
text::Result<sys::Secret> ChosenPassphrase(std::string_view prompt, const chest::Context& context,
                                           const char* variable, std::string_view unchanged) {
  text::Result<sys::Secret> first = passphrase(prompt, context.owner, context.interrupt,
                                               context.prefix, kPassphraseFileWait, variable);
  if (!first) return first;
  const text::Result<sys::Secret> again =
      passphrase("the same passphrase again: ", context.owner, context.interrupt, context.prefix,
                 kPassphraseFileWait, variable);
  if (!again) return text::Fail(again.error());
  if (!(*first == *again)) {
    return text::Fail("the two passphrases differ; " + std::string(unchanged));
  }
  return first;
}

// A closed chest whose header its owner may change, and the secret that is
// to open one of its key slots: its passphrase or its recovery key. What
// would refuse the change is found before anything is asked; once the
// secret is in, the line says that it is checked, which takes a while: the
// step that takes it next derives its key.
struct GivenChest {
  chest::ClosedChest chest;
  sys::Secret current;
};
text::Result<GivenChest> AskedFor(const std::string& path, std::string_view change,
                                  const chest::Context& context) {
  text::Result<chest::ClosedChest> chest = chest::ClosedChestAt(path, change, context);
  if (!chest) return text::Fail(chest.error());
  if (const std::optional<std::string>& note = chest->memory_note) say(*note);
  text::Result<sys::Secret> current =
      passphrase("chest passphrase: ", context.owner, context.interrupt, context.prefix);
  if (!current) return text::Fail(current.error());
  say("checking the passphrase\u2026");
  return GivenChest{.chest = std::move(*chest), .current = std::move(*current)};
}

// The same, with the secret checked at once, before anything new is asked
// for: the key slot it opens, when cryptsetup says.
struct CheckedChest {
  chest::ClosedChest chest;
  sys::Secret current;
  std::optional<int> opened;
};
text::Result<CheckedChest> CheckedBy(const std::string& path, std::string_view change,
                                     const chest::Context& context) {
  text::Result<GivenChest> given = AskedFor(path, change, context);
  if (!given) return text::Fail(given.error());
  const text::Result<std::optional<int>> opened =
      chest::CheckPassphrase(given->chest, given->current.view(), context);
  if (!opened) return text::Fail(opened.error());
  return CheckedChest{
      .chest = std::move(given->chest), .current = std::move(given->current), .opened = *opened};
}

// What opens a chest whose passphrase was changed: "the new passphrase
// only", "the new passphrase and its recovery key", "the new passphrase, its
// recovery key and what key slot 3 holds".
std::string OpensWith(const chest::PassphraseChanged& changed) {
  if (!changed.known) return "the new passphrase";
  std::vector<std::string> parts = {"the new passphrase"};
  if (changed.recovery_keys == 1) parts.emplace_back("its recovery key");
  if (changed.recovery_keys > 1) parts.emplace_back("its recovery keys");
  if (!changed.kept.empty()) {
    parts.push_back("what " + chest::SlotsNamed(changed.kept) +
                    (changed.kept.size() == 1 ? " holds" : " hold"));
  }
  if (parts.size() == 1) return "the new passphrase only";
  std::string text = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return text;
}

}  // namespace

text::Result<chest::Opened> openIt(const std::string& path, text::Result<sys::Fd> held,
                                   keepers::Access access, const std::string& before,
                                   const chest::Context& context) {
  if (text::Result<void> ready = ReadyThrough(context.keeper, context.prefix); !ready) {
    return text::Fail(ready.error());
  }
  if (!held) return text::Fail(held.error());
  // The file judged here is the one every try opens.
  const text::Result<chest::ChestToOpen> may =
      chest::MayOpen(path, std::move(*held), access, context);
  if (!may) return text::Fail(may.error());
  if (!before.empty()) say(before);
  // Said once, before the first try: the slowness is the machine's, not the
  // passphrase's.
  if (const std::optional<std::string>& note = may->slow) say(*note);
  // Typed on a terminal, a passphrase may be mistyped: it is asked for again,
  // up to kTries in all, as cryptsetup and sudo do. From a file, once.
  const int tries = FromAFile() ? 1 : kTries;
  for (int tried = 1;; ++tried) {
    const text::Result<sys::Secret> secret =
        passphrase("chest passphrase: ", context.owner, context.interrupt, context.prefix);
    if (!secret) return text::Fail(secret.error());
    chest::OpenResult opened = chest::Open(path, may->file.get(), secret->view(), access, context);
    if (!opened.error) return std::move(opened.opened);
    const bool wrong = opened.error->number() == keepers::kWrongPassphrase && opened.left.empty();
    if (!wrong || tried == tries || context.interrupt.Came()) {
      return text::Fail(*std::move(opened.error));
    }
    say("that passphrase does not open " + path + "; try again.");
  }
}

text::Result<Ending> make_(const Args& args, const chest::Context& context) {
  const sys::Owner& owner = context.owner;
  std::string size_text;
  const text::Result<std::string> path = pathAnd(args, {{"size", &size_text}});
  if (!path) return text::Fail(path.error());
  if (size_text.empty()) {
    return text::Fail("say how large it is: --size 2G. The size is fixed for good");
  }
  const text::Result<std::int64_t> size = size::Parse(size_text);
  if (!size) return text::Fail(size.error());
  if (text::Result<void> room = chest::RoomToMake(*path, *size, owner); !room) {
    return text::Fail(room.error());
  }
  if (text::Result<void> ready = ReadyThrough(context.keeper, context.prefix); !ready) {
    return text::Fail(ready.error());
  }
  // Before anything is asked or written: a small chest made through the
  // disk service holds far less than its size, and a larger one, or root,
  // gives the room that was meant.
  if (const std::optional<std::string> room = chest::RoomThrough(context.keeper, *size)) say(*room);

  const text::Result<sys::Secret> first =
      ChosenPassphrase(kChoosePassphrase, context, kPassphraseFileVariable, "nothing was made");
  if (!first) return text::Fail(first.error());

  const std::string shown = size::Write(*size);
  say("making a " + shown + " chest at " + *path + ", through " + context.keeper.Name() + ".");
  const text::Result<chest::MadeChest> made =
      chest::Make(*path, *size, first->view(), say, StderrFillMeter(), context);
  if (!made) return text::Fail(made.error());
  sys::WriteOut(STDOUT_FILENO, "made. " + *path + " is a chest of " + shown + ".\n");
  if (const std::optional<std::int64_t> room = made->room) {
    sys::WriteOut(STDOUT_FILENO, "It has room for " + size::Write(*room) + " of books.\n");
  }
  sys::WriteOut(STDOUT_FILENO, "Open it with:  mavo-chest enter " + text::ShellWord(*path) + "\n");
  return Ending{};
}

text::Result<Ending> open(const Args& args, const chest::Context& context) {
  bool read_only = false;
  const text::Result<std::string> path = pathAnd(args, {}, {{"read-only", &read_only}});
  if (!path) return text::Fail(path.error());
  // A chest that cannot be written opens read-only rather than not at all,
  // and says so. A file that is no chest file is refused in its place, as
  // for any open. The file held here is the one every later step uses.
  text::Result<sys::Fd> held = chest::OpenChestFile(*path, chest::ChestUse::kHold, context.owner);
  const chest::Writable writable =
      held ? chest::WritableOf(held->get(), context.owner).value_or(chest::Writable::kYes)
           : chest::Writable::kYes;
  const keepers::Access access = chest::AccessFor(read_only, writable);
  const text::Result<chest::Opened> opened =
      openIt(*path, std::move(held), access,
             read_only ? "" : chest::ReadOnlyBecause(*path, writable), context);
  if (!opened) return text::Fail(opened.error());
  // The mount point comes from the kernel or the disk service, named after
  // the label inside the chest, which whoever made the chest chose.
  const std::string mount = text::ShownName(opened->Mount);
  sys::WriteOut(STDOUT_FILENO, "open at " + mount + "\n");
  sys::WriteOut(STDOUT_FILENO,
                "Your vault is there:  mavo " + text::ShellWord(opened->Mount) + "\n");
  sys::WriteOut(STDOUT_FILENO,
                "Close it after:       mavo-chest close " + text::ShellWord(*path) + "\n");
  if (const std::optional<std::string> warning =
          RoomWarning(*path, opened->Mount, context.prefix)) {
    say(*warning);
  }
  return Ending{};
}

text::Result<Ending> closeChest(const Args& args, const chest::Context& context) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  // A close is finished whatever comes: it is the way back to a safe state,
  // and an interrupt is honoured once it is done.
  if (text::Result<void> closed = chest::Close(*path, context); !closed) {
    return text::Fail(closed.error());
  }
  sys::WriteOut(STDOUT_FILENO, "closed. " + *path + " is one file again.\n");
  return Ending{};
}

text::Result<Ending> NewPassphrase(const Args& args, const chest::Context& context) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  const text::Result<CheckedChest> checked = CheckedBy(*path, "change its passphrase", context);
  if (!checked) return text::Fail(checked.error());
  const chest::ClosedChest& chest = checked->chest;
  const text::Result<sys::Secret> fresh = ChosenPassphrase(
      kChooseNewPassphrase, context, kNewPassphraseFileVariable, "nothing was changed");
  if (!fresh) return text::Fail(fresh.error());

  // An interrupt waits until cryptsetup is done, then ends the run.
  const text::Result<chest::PassphraseChanged> changed = chest::ChangePassphrase(
      chest, checked->current.view(), checked->opened, fresh->view(), say, context);
  if (!changed) return text::Fail(changed.error());
  if (const std::optional<std::string> lower =
          chest::LowerCost(chest::KeySlotsOf(chest.file.get(), context.runner))) {
    say(*lower);
  }
  const std::string opens = *path + " opens with " + OpensWith(*changed);
  if (text::Result<void> said = sys::Written(STDOUT_FILENO, {"changed. ", opens, ".\n"}); !said) {
    return text::Fail(
        text::Error::Wrap("the passphrase was changed, and " + opens + "; but ", said.error()));
  }
  return Ending{};
}

text::Result<Ending> NewRecoveryKey(const Args& args, const chest::Context& context) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  // The passphrase given is checked by the unlock that adds the new key.
  const text::Result<GivenChest> given = AskedFor(*path, "give it a recovery key", context);
  if (!given) return text::Fail(given.error());

  sys::Secret random(std::string(text::kRecoveryKeySymbolCount, '\0'));
  const std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(random.buffer().data()),
                                       random.buffer().size());
  if (text::Result<void> drawn = sys::RandomBytes(bytes); !drawn) {
    return text::Fail(text::Error::Wrap("no recovery key could be made: ", drawn.error()));
  }
  sys::Secret key(std::string(text::kRecoveryKeyLength, '\0'));
  text::RecoveryKeyFrom(
      std::span<const unsigned char, text::kRecoveryKeySymbolCount>(bytes.data(), bytes.size()),
      std::span<char, text::kRecoveryKeyLength>(key.buffer().data(), text::kRecoveryKeyLength));

  // The key goes out in one write, from the memory that is wiped, not
  // through a copy in a message; and, when standard output is a file, onto
  // the storage device, before the key it replaces stops opening the chest.
  const std::string before = "the recovery key of " + *path + ":\n\n    ";
  const std::string after =
      "\n\n"
      "It opens the chest wherever its passphrase is asked for, typed as it is here\n"
      "(blanks, dashes and letter case do not matter), and gives it a new passphrase\n"
      "when that one is forgotten: mavo-chest passphrase " +
      text::ShellWord(*path) +
      "\n"
      "Write it down and keep it away from the chest. It is shown only this once.\n";
  const chest::ShowKey show = [&]() -> text::Result<void> {
    if (text::Result<void> written = sys::Written(STDOUT_FILENO, {before, key.view(), after});
        !written) {
      return written;
    }
    return sys::Synced(STDOUT_FILENO);
  };
  // An interrupt waits until cryptsetup is done: before the key is shown, it
  // is taken out again; once it is, the change is finished first.
  const text::Result<chest::RecoveryKeySet> set =
      chest::SetRecoveryKey(given->chest, given->current.view(), key.view(), show, say, context);
  if (!set) return text::Fail(set.error());
  if (!set->retired.empty()) {
    constexpr std::string_view kRetired = "The recovery key it had before no longer opens it.\n";
    if (text::Result<void> said = sys::Written(STDOUT_FILENO, {kRetired}); !said) {
      return text::Fail(text::Error::Wrap(
          "the recovery key before this one no longer opens " + *path + "; but ", said.error()));
    }
  }
  return Ending{};
}

}  // namespace mavo::cli
