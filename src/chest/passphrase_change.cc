#include "chest/passphrase_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "chest/key_derivation.h"
#include "chest/recovery_key.h"
#include "chest/unlock_memory.h"
#include "keepers/deadlines.h"
#include "keepers/keeper.h"
#include "sys/interrupts.h"
#include "sys/memory.h"
#include "sys/secret.h"
#include "sys/secret_pipe.h"
#include "sys/spawn.h"
#include "sys/user_rights.h"
#include "text/number.h"
#include "text/recovery_key_form.h"
#include "text/split.h"
#include "text/system_error.h"

namespace mavo::chest {

std::optional<int> SlotUnlockedIn(std::string_view output) {
  constexpr std::string_view kBefore = "Key slot ";
  constexpr std::string_view kAfter = " unlocked.";
  for (const std::string_view line : text::Split(output, '\n')) {
    if (!line.starts_with(kBefore) || !line.ends_with(kAfter)) continue;
    const std::string_view number =
        line.substr(kBefore.size(), line.size() - kBefore.size() - kAfter.size());
    const std::optional<std::int64_t> slot = text::Count(number);
    if (slot && *slot <= 1024) return static_cast<int>(*slot);
  }
  return std::nullopt;
}

text::Error WrongPassphrase(const ClosedChest& chest) {
  return text::Error("the passphrase does not open " + chest.path + "; nothing was changed");
}

text::Result<ClosedChest> ClosedChestAt(const std::string& path, std::string_view change,
                                        const Context& context) {
  const sys::Owner& owner = context.owner;
  keepers::Runner& runner = context.runner;
  const sys::Prefix& prefix = context.prefix;
  text::Result<sys::Fd> file = OpenChestFile(path, ChestUse::kReadWrite, owner);
  if (!file) return text::Fail(std::move(file.error()));
  // Every step of the change is cryptsetup's: without it, nothing is done,
  // as a run of it would say.
  if (text::Result<void> found = runner.Finds("cryptsetup"); !found) {
    return text::Fail("cryptsetup: " + found.error().message());
  }
  // A chest as open judges one: by the header the file begins with, and
  // open when the kernel holds that very file.
  if (text::Result<LuksHeader> header = ChestHeader(path, file->get()); !header) {
    return text::Fail(std::move(header.error()));
  }
  if (OpenAs(Listing(prefix), sys::NamedFileOf(path, file->get()), prefix)) {
    return text::Fail(path + " is open; close it first, then " + std::string(change));
  }
  // What the change keeps, empties and says rests on the key slots and the
  // marks the header lists: without them, nothing is done.
  keepers::Ran ran;
  {
    const sys::Inherited shared(file->get());
    ran = runner.Run(std::nullopt, "cryptsetup", {"luksDump", shared.path()}, sys::Group::kTool,
                     keepers::kDeviceStep);
  }
  if (ran.error) {
    return text::Fail(text::Error::Wrap("the key slots of " + path + " could not be read: ",
                                        *std::move(ran.error)));
  }
  const std::string& dump = ran.output;
  std::vector<KeySlot> slots = KeySlotsIn(dump);
  // The current passphrase is checked by unlocking its key slot.
  text::Result<std::optional<std::string>> fits = FitsIn(path, slots, sys::AvailableMemory(prefix));
  if (!fits) return text::Fail(fits.error());
  return ClosedChest{.path = path,
                     .file = std::move(*file),
                     .owner = owner,
                     .slots = std::move(slots),
                     .tokens = TokensIn(dump),
                     .memory_note = std::move(*fits)};
}

text::Result<std::optional<int>> CheckPassphrase(const ClosedChest& chest,
                                                 std::string_view passphrase,
                                                 const Context& context) {
  if (context.interrupt.Came()) return text::Fail("interrupted; nothing was changed");
  keepers::Ran ran;
  {
    const sys::Inherited file(chest.file.get());
    // --verbose has it name the key slot the passphrase opened.
    ran = context.runner.Run(
        passphrase, "cryptsetup",
        {"open", "--test-passphrase", "--verbose", "--key-file", "-", file.path()},
        sys::Group::kTool, keepers::kKeyStep);
  }
  if (!ran.error) return SlotUnlockedIn(ran.output);
  if (ran.exit_code == keepers::kCryptsetupNoKey) return text::Fail(WrongPassphrase(chest));
  return text::Fail(
      text::Error::Wrap("the passphrase could not be checked: ", *std::move(ran.error)));
}

text::Result<PassphraseChanged> ChangePassphrase(const ClosedChest& chest, std::string_view current,
                                                 std::optional<int> opened, std::string_view fresh,
                                                 const Say& say, const Context& context) {
  const std::vector<JudgedMark> marks = JudgeMarks(chest.slots, chest.tokens, opened);
  // Only what has the printed form of a recovery key and opened a marked key
  // slot is taken for one: a mark alone, which anyone who may write the file
  // can add, must not turn a change of the passphrase into one that keeps
  // the old passphrase.
  sys::Secret printed(std::string(text::kRecoveryKeyLength, '\0'));
  const bool key_form = text::AsRecoveryKey(
      current,
      std::span<char, text::kRecoveryKeyLength>(printed.buffer().data(), text::kRecoveryKeyLength));
  const bool on_opened = std::any_of(marks.begin(), marks.end(), [](const JudgedMark& mark) {
    return mark.worth == MarkWorth::kOnOpened;
  });
  if (key_form && on_opened && opened) {
    return ReplacePassphrase(chest, current, *opened, marks, fresh, say, context);
  }
  for (const JudgedMark& mark : marks) {
    const std::string why =
        LeftAlone(mark, "the passphrase given, which is no recovery key, opens");
    if (!why.empty()) say(why);
  }
  if (context.interrupt.Came()) return text::Fail("interrupted; nothing was changed");
  // The pipe is the user's when root runs for one, as cryptsetup then does:
  // a program opens it again by its /dev/fd name, which only its owner may.
  text::Result<sys::Fd> fresh_pipe =
      sys::WithRightsOf(chest.owner, [&] { return sys::SecretPipe(fresh); });
  if (!fresh_pipe) return text::Fail(std::move(fresh_pipe.error()));
  keepers::Ran ran;
  {
    const sys::Inherited file(chest.file.get());
    const sys::Inherited fresh_file(fresh_pipe->get());
    // The new key slot costs what a new chest's does, so that a chest made
    // elsewhere opens on every machine once its passphrase is changed.
    std::vector<std::string> args = {"luksChangeKey"};
    const std::vector<std::string> derivation = KeyDerivationOptions();
    args.insert(args.end(), derivation.begin(), derivation.end());
    args.insert(args.end(), {"--key-file", "-", file.path(), fresh_file.path()});
    // Started out of the terminal's reach: a Ctrl-C must not cut the rewrite
    // of the key slots short.
    ran = context.runner.Run(current, "cryptsetup", args, sys::Group::kOwn, keepers::kKeyStep);
  }
  if (ran.error) {
    if (ran.exit_code == keepers::kCryptsetupNoKey) return text::Fail(WrongPassphrase(chest));
    return text::Fail(
        text::Error::Wrap("the passphrase could not be changed: ", std::move(*ran.error)));
  }
  // The key slot keeps its number; every other one stays as it was.
  PassphraseChanged changed;
  if (!opened) {
    changed.known = false;
    return changed;
  }
  const std::vector<int> recovery = SoundSlots(marks);
  changed.recovery_keys = static_cast<int>(recovery.size());
  for (const KeySlot& slot : chest.slots) {
    if (slot.number == *opened) continue;
    if (std::find(recovery.begin(), recovery.end(), slot.number) != recovery.end()) continue;
    changed.kept.push_back(slot.number);
  }
  return changed;
}

}  // namespace mavo::chest
