#include "chest/recovery_key.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "chest/key_derivation.h"
#include "keepers/deadlines.h"
#include "keepers/keeper.h"
#include "sys/interrupts.h"
#include "sys/secret_pipe.h"
#include "sys/spawn.h"
#include "sys/user_rights.h"
#include "text/quote.h"

namespace mavo::chest {
namespace {

// How many key slots and tokens a LUKS2 header has.
constexpr int kKeySlots = 32;
constexpr int kTokens = 32;

// What cryptsetup imports as the token: tied to the key slot that
// --key-slot names.
std::string TokenJson() {
  return R"({"type":")" + std::string(kRecoveryToken) + R"(","keyslots":[]})";
}

bool Holds(const std::vector<int>& slots, int slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// The first key slot that holds no key and that no token names: a token
// left naming a slot that has gone must not come to mark the new key.
text::Result<int> FreeSlot(const ClosedChest& chest) {
  for (int n = 0; n < kKeySlots; ++n) {
    const bool listed = std::any_of(chest.slots.begin(), chest.slots.end(),
                                    [n](const KeySlot& slot) { return slot.number == n; });
    const bool named = std::any_of(chest.tokens.begin(), chest.tokens.end(),
                                   [n](const Token& token) { return Holds(token.key_slots, n); });
    if (!listed && !named) return n;
  }
  return text::Fail(chest.path + " has no free key slot left; nothing was changed");
}

text::Result<int> FreeToken(const ClosedChest& chest) {
  for (int n = 0; n < kTokens; ++n) {
    if (std::none_of(chest.tokens.begin(), chest.tokens.end(),
                     [n](const Token& token) { return token.id == n; })) {
      return n;
    }
  }
  return text::Fail(chest.path + " has no free token left; nothing was changed");
}

// One cryptsetup step on the chest file, out of the terminal's reach: args
// builds the arguments around the file's /dev/fd name.
template <class Args>
keepers::Ran Step(const ClosedChest& chest, std::optional<std::string_view> input, Args args,
                  std::chrono::milliseconds deadline, keepers::Runner& runner) {
  const sys::Inherited file(chest.file.get());
  return runner.Run(input, "cryptsetup", args(file.path()), sys::Group::kOwn, deadline);
}

// Whether an add names the key slot its unlocking secret opened.
enum class Opened { kKnown, kToBeNamed };

// Adds `fresh` in key slot `slot`, unlocked by `unlocking` on cryptsetup's
// standard input; fresh goes through a pipe that is the chest owner's. An
// unlocking secret that opens no key slot is refused as the wrong
// passphrase; any other failure says `failed` first. With kToBeNamed,
// cryptsetup says which key slot the unlocking secret opened (--verbose),
// and that is what the add gives back: the unlock that checks the secret is
// the add's own.
text::Result<std::optional<int>> AddKey(const ClosedChest& chest, std::string_view unlocking,
                                        std::string_view fresh, int slot, Opened opened,
                                        std::string_view failed, keepers::Runner& runner) {
  text::Result<sys::Fd> pipe =
      sys::WithRightsOf(chest.owner, [&] { return sys::SecretPipe(fresh); });
  if (!pipe) return text::Fail(std::move(pipe.error()));
  const sys::Inherited fresh_file(pipe->get());
  keepers::Ran ran = Step(
      chest, unlocking,
      [&](const std::string& file) {
        std::vector<std::string> args = {"luksAddKey"};
        const std::vector<std::string> derivation = KeyDerivationOptions();
        args.insert(args.end(), derivation.begin(), derivation.end());
        if (opened == Opened::kToBeNamed) args.emplace_back("--verbose");
        args.insert(args.end(), {"--key-file", "-", "--new-key-slot", std::to_string(slot), file,
                                 fresh_file.path()});
        return args;
      },
      keepers::kKeyStep, runner);
  if (!ran.error) return SlotUnlockedIn(ran.output);
  if (ran.exit_code == keepers::kCryptsetupNoKey) return text::Fail(WrongPassphrase(chest));
  return text::Fail(text::Error::Wrap(std::string(failed), std::move(*ran.error)));
}

text::Result<void> EmptySlot(const ClosedChest& chest, int slot, keepers::Runner& runner) {
  // Batch mode asks for no passphrase of a slot that stays: the chest file
  // is its owner's to change, as the file itself is.
  keepers::Ran ran = Step(
      chest, std::nullopt,
      [&](const std::string& file) {
        return std::vector<std::string>{"luksKillSlot", "--batch-mode", file, std::to_string(slot)};
      },
      keepers::kDeviceStep, runner);
  if (ran.error) return text::Fail(std::move(*ran.error));
  return {};
}

text::Result<void> RemoveToken(const ClosedChest& chest, int token, keepers::Runner& runner) {
  keepers::Ran ran = Step(
      chest, std::nullopt,
      [&](const std::string& file) {
        return std::vector<std::string>{"token", "remove", "--token-id", std::to_string(token),
                                        file};
      },
      keepers::kDeviceStep, runner);
  if (ran.error) return text::Fail(std::move(*ran.error));
  return {};
}

// A key slot this run added, and the token that marks it once it does.
struct Added {
  int slot = 0;
  std::optional<int> token;
};

// Takes an added key slot out again, and its mark: "" when both went, or
// what stays, and so which secrets open the chest ("key slot 2 could not be
// emptied again (...), so PATH opens as it did, and with the new one as
// well").
std::string TakeOut(const ClosedChest& chest, const Added& added, keepers::Runner& runner) {
  const std::string slot = "key slot " + std::to_string(added.slot);
  if (text::Result<void> emptied = EmptySlot(chest, added.slot, runner); !emptied) {
    return slot + " could not be emptied again (" + emptied.error().message() + "), so " +
           chest.path + " opens as it did, and with the new one as well";
  }
  if (!added.token) return "";
  if (text::Result<void> removed = RemoveToken(chest, *added.token, runner); !removed) {
    return slot + " was emptied again, but its mark, token " + std::to_string(*added.token) +
           ", could not be removed (" + removed.error().message() + "); " + chest.path +
           " opens as it did";
  }
  return "";
}

// A step before the new secret reached its owner failed (`failed` says
// which, `cause` why), or an interrupt came (no cause): the new key slot is
// taken out again, and the error says what came of it. `noun` names the new
// secret ("recovery key").
text::Error Undone(const ClosedChest& chest, const Added& added, std::string_view noun,
                   std::string_view failed, const std::optional<text::Error>& cause,
                   keepers::Runner& runner) {
  const std::string left = TakeOut(chest, added, runner);
  if (!cause) {
    if (left.empty()) return text::Error("interrupted; nothing was changed");
    return text::Error("interrupted; the new " + std::string(noun) + "'s " + left);
  }
  if (left.empty()) {
    return text::Error::Wrap(
        std::string(failed) + ", and was taken out again; nothing was changed: ", *cause);
  }
  return text::Error(std::string(failed) + ": " + cause->message() + "; its " + left);
}

// Says each mark that is left alone, and why, in one line.
void SayLeftAlone(const std::vector<JudgedMark>& marks, std::string_view on_opened,
                  const Say& say) {
  for (const JudgedMark& mark : marks) {
    const std::string why = LeftAlone(mark, on_opened);
    if (!why.empty()) say(why);
  }
}

}  // namespace

text::Result<RecoveryKeySet> SetRecoveryKey(const ClosedChest& chest, std::string_view current,
                                            std::string_view key, const ShowKey& show,
                                            const Say& say, const Context& context) {
  keepers::Runner& runner = context.runner;
  if (context.interrupt.Came()) return text::Fail("interrupted; nothing was changed");
  const text::Result<int> slot = FreeSlot(chest);
  if (!slot) return text::Fail(slot.error());
  const text::Result<int> token = FreeToken(chest);
  if (!token) return text::Fail(token.error());
  // The add's unlock checks the passphrase given, and names the key slot it
  // opened: its key is derived once.
  const text::Result<std::optional<int>> opened =
      AddKey(chest, current, key, *slot, Opened::kToBeNamed,
             "the recovery key could not be added; nothing was changed: ", runner);
  if (!opened) return text::Fail(opened.error());
  Added added{.slot = *slot, .token = std::nullopt};
  const std::vector<JudgedMark> marks = JudgeMarks(chest.slots, chest.tokens, *opened);
  // The passphrase given keeps its key slot whatever a mark says of it: it
  // may be all the owner holds.
  SayLeftAlone(marks, "the passphrase given opens", say);
  constexpr std::string_view kNoun = "recovery key";
  if (context.interrupt.Came()) {
    return text::Fail(Undone(chest, added, kNoun, "", std::nullopt, runner));
  }
  const std::string json = TokenJson();
  keepers::Ran marked = Step(
      chest, json,
      [&](const std::string& file) {
        return std::vector<std::string>{"token",       "import",
                                        "--json-file", "-",
                                        "--token-id",  std::to_string(*token),
                                        "--key-slot",  std::to_string(*slot),
                                        file};
      },
      keepers::kDeviceStep, runner);
  if (marked.error) {
    // Unmarked, it would be a key no one was shown, and no one could tell
    // from the passphrase's.
    return text::Fail(Undone(chest, added, kNoun, "the recovery key could not be marked as one",
                             marked.error, runner));
  }
  added.token = *token;
  if (context.interrupt.Came()) {
    return text::Fail(Undone(chest, added, kNoun, "", std::nullopt, runner));
  }
  if (text::Result<void> shown = show(); !shown) {
    return text::Fail(
        Undone(chest, added, kNoun, "the recovery key could not be shown", shown.error(), runner));
  }

  // The new key is its owner's now: the change is finished whatever comes,
  // and an interrupt ends the tool once it is.
  RecoveryKeySet set{.retired = SoundSlots(marks)};
  if (set.retired.empty()) return set;
  say("emptying " + SlotsNamed(set.retired) + ", where the recovery key before this one is\u2026");
  for (const int old : set.retired) {
    if (text::Result<void> emptied = EmptySlot(chest, old, runner); !emptied) {
      return text::Fail(chest.path +
                        " opens with the passphrase given and the new recovery key, and still "
                        "with the one before it: its key slot " +
                        std::to_string(old) +
                        " could not be emptied: " + emptied.error().message());
    }
  }
  for (const JudgedMark& mark : marks) {
    if (mark.worth != MarkWorth::kSound) continue;
    if (text::Result<void> removed = RemoveToken(chest, mark.token.id, runner); !removed) {
      return text::Fail("the recovery key before this one no longer opens " + chest.path +
                        ", but its mark, token " + std::to_string(mark.token.id) +
                        ", could not be removed: " + removed.error().message());
    }
  }
  return set;
}

text::Result<PassphraseChanged> ReplacePassphrase(const ClosedChest& chest, std::string_view key,
                                                  int opened, const std::vector<JudgedMark>& marks,
                                                  std::string_view fresh, const Say& say,
                                                  const Context& context) {
  keepers::Runner& runner = context.runner;
  // The recovery key's own mark is what made this the way back; any other
  // that names no slot, or one that is not there, is left alone.
  for (const JudgedMark& mark : marks) {
    const std::string why = mark.worth == MarkWorth::kOnOpened ? "" : LeftAlone(mark, "");
    if (!why.empty()) say(why);
  }
  if (context.interrupt.Came()) return text::Fail("interrupted; nothing was changed");
  const text::Result<int> slot = FreeSlot(chest);
  if (!slot) return text::Fail(slot.error());
  if (text::Result<std::optional<int>> added =
          AddKey(chest, key, fresh, *slot, Opened::kKnown,
                 "the passphrase could not be changed: ", runner);
      !added) {
    return text::Fail(std::move(added.error()));
  }
  const Added added{.slot = *slot, .token = std::nullopt};
  if (context.interrupt.Came()) {
    return text::Fail(Undone(chest, added, "passphrase", "", std::nullopt, runner));
  }

  // The new passphrase is its owner's: typed twice. What it replaces is the
  // one key slot that no mark names, when there is one such; of several,
  // nothing tells which held the forgotten passphrase.
  PassphraseChanged changed{.recovery_keys = 1, .kept = {}, .known = true};
  std::vector<int> unmarked;
  for (const KeySlot& old : chest.slots) {
    if (old.number == opened || old.number == *slot) continue;
    const bool recovery = std::any_of(marks.begin(), marks.end(), [&](const JudgedMark& mark) {
      return (mark.worth == MarkWorth::kSound || mark.worth == MarkWorth::kOnOpened) &&
             Holds(mark.token.key_slots, old.number);
    });
    if (recovery) {
      ++changed.recovery_keys;
    } else if (Marked(marks, old.number)) {
      changed.kept.push_back(old.number);  // a mark left alone names it
    } else {
      unmarked.push_back(old.number);
    }
  }
  const std::string in_slot = "the new passphrase is in key slot " + std::to_string(*slot);
  if (unmarked.size() > 1) {
    say(in_slot + "; " + SlotsNamed(unmarked) +
        " are kept: which of them held the forgotten passphrase the recovery key cannot tell "
        "(empty one with: cryptsetup luksKillSlot " +
        text::ShellWord(chest.path) + " N)");
    changed.kept.insert(changed.kept.end(), unmarked.begin(), unmarked.end());
    std::sort(changed.kept.begin(), changed.kept.end());
    return changed;
  }
  if (unmarked.empty()) return changed;
  const int forgotten = unmarked.front();
  say(in_slot + "; emptying key slot " + std::to_string(forgotten) +
      ", the forgotten one's: it is the one key slot besides the recovery key's\u2026");
  if (text::Result<void> emptied = EmptySlot(chest, forgotten, runner); !emptied) {
    return text::Fail("the new passphrase and the recovery key open " + chest.path +
                      ", and so does the forgotten passphrase still: its key slot " +
                      std::to_string(forgotten) +
                      " could not be emptied: " + emptied.error().message());
  }
  return changed;
}

}  // namespace mavo::chest
