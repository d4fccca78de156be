#include "chest/recovery_key.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "chest/key_derivation.h"
#include "keepers/deadlines.h"
#include "keepers/keeper.h"
#include "sys/process.h"
#include "sys/secret_pipe.h"
#include "sys/user_rights.h"

namespace mavo::chest {
namespace {

// How many key slots a LUKS2 header has.
constexpr int kKeySlots = 32;

// What cryptsetup imports as the token: tied to the key slot that
// --key-slot names.
std::string TokenJson() {
  return R"({"type":")" + std::string(kRecoveryToken) + R"(","keyslots":[]})";
}

bool Holds(const std::vector<int>& slots, int slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

std::optional<int> FreeSlot(const ClosedChest& chest) {
  for (int n = 0; n < kKeySlots; ++n) {
    if (std::none_of(chest.slots.begin(), chest.slots.end(),
                     [n](const KeySlot& slot) { return slot.number == n; })) {
      return n;
    }
  }
  return std::nullopt;
}

text::Result<int> SlotFor(const ClosedChest& chest) {
  if (const std::optional<int> free = FreeSlot(chest)) return *free;
  return text::Fail(chest.path + " has no free key slot left; nothing was changed");
}

// One cryptsetup step on the chest file, out of the terminal's reach: args
// builds the arguments around the file's /dev/fd name.
template <class Args>
keepers::Ran Step(const ClosedChest& chest, std::optional<std::string_view> input, Args args,
                  std::chrono::milliseconds deadline, keepers::Runner& runner) {
  const sys::Inherited file(chest.file.get());
  return runner.Run(input, "cryptsetup", args(file.path()), sys::Group::kOwn, deadline);
}

// Adds `fresh` in key slot `slot`, unlocked by `unlocking` on cryptsetup's
// standard input; fresh goes through a pipe that is the chest owner's. An
// unlocking secret that opens no key slot is refused as the wrong
// passphrase; any other failure says `failed` first.
text::Result<void> AddKey(const ClosedChest& chest, std::string_view unlocking,
                          std::string_view fresh, int slot, std::string_view failed,
                          keepers::Runner& runner) {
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
        args.insert(args.end(), {"--key-file", "-", "--new-key-slot", std::to_string(slot), file,
                                 fresh_file.path()});
        return args;
      },
      keepers::kKeyStep, runner);
  if (!ran.error) return {};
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

}  // namespace

std::vector<int> RecoverySlots(const ClosedChest& chest) {
  return SlotsOfTokens(chest.tokens, kRecoveryToken);
}

text::Result<RecoveryKeySet> SetRecoveryKey(const ClosedChest& chest, std::string_view current,
                                            std::string_view key, keepers::Runner& runner) {
  const text::Result<int> slot = SlotFor(chest);
  if (!slot) return text::Fail(slot.error());
  if (text::Result<void> added =
          AddKey(chest, current, key, *slot, "the recovery key could not be added: ", runner);
      !added) {
    return text::Fail(std::move(added.error()));
  }
  const std::string json = TokenJson();
  keepers::Ran marked = Step(
      chest, json,
      [&](const std::string& file) {
        return std::vector<std::string>{
            "token", "import", "--json-file", "-", "--key-slot", std::to_string(*slot), file};
      },
      keepers::kDeviceStep, runner);
  if (marked.error) {
    // Unmarked, it would be a key no one was shown, and no one could tell
    // from the passphrase's.
    (void)EmptySlot(chest, *slot, runner);
    return text::Fail(
        text::Error::Wrap("the recovery key could not be marked as one, and was "
                          "taken out again; nothing was changed: ",
                          std::move(*marked.error)));
  }
  RecoveryKeySet set;
  for (const Token& token : chest.tokens) {
    if (token.type != kRecoveryToken) continue;
    set.replaced = true;
    for (const int old : token.key_slots) {
      if (old == *slot) continue;
      if (text::Result<void> emptied = EmptySlot(chest, old, runner); !emptied) {
        set.old_left = "the recovery key before it still opens " + chest.path + ": its key slot " +
                       std::to_string(old) + " could not be emptied: " + emptied.error().message();
        return set;
      }
    }
    keepers::Ran removed = Step(
        chest, std::nullopt,
        [&](const std::string& file) {
          return std::vector<std::string>{"token", "remove", "--token-id", std::to_string(token.id),
                                          file};
        },
        keepers::kDeviceStep, runner);
    if (removed.error) {
      set.old_left =
          "the old recovery key's token could not be removed: " + removed.error->message();
      return set;
    }
  }
  return set;
}

text::Result<void> ReplacePassphrase(const ClosedChest& chest, std::string_view key,
                                     std::string_view fresh, keepers::Runner& runner) {
  const text::Result<int> slot = SlotFor(chest);
  if (!slot) return text::Fail(slot.error());
  if (text::Result<void> added =
          AddKey(chest, key, fresh, *slot, "the passphrase could not be changed: ", runner);
      !added) {
    return added;
  }
  const std::vector<int> recovery = RecoverySlots(chest);
  for (const KeySlot& old : chest.slots) {
    if (old.number == *slot || Holds(recovery, old.number)) continue;
    if (text::Result<void> emptied = EmptySlot(chest, old.number, runner); !emptied) {
      return text::Fail("the new passphrase opens " + chest.path +
                        ", and so does the old one still: its key slot " +
                        std::to_string(old.number) +
                        " could not be emptied: " + emptied.error().message());
    }
  }
  return {};
}

}  // namespace mavo::chest
