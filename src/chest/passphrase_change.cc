#include "chest/passphrase_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include "sys/process.h"
#include "sys/secret_pipe.h"
#include "sys/user_rights.h"
#include "text/number.h"
#include "text/split.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

// The key slot that "Key slot 3 unlocked." names in cryptsetup's verbose
// output; none when no line does.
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

std::string NotAChest(const std::string& path, std::string_view why) {
  return path + " is not a chest: " + std::string(why);
}

}  // namespace

text::Error WrongPassphrase(const ClosedChest& chest) {
  return text::Error("the passphrase does not open " + chest.path + "; nothing was changed");
}

text::Result<ClosedChest> ClosedChestAt(const std::string& path, const sys::Owner& owner,
                                        keepers::Runner& runner, std::string_view change,
                                        const sys::Root& root) {
  text::Result<sys::Fd> file = OpenChestFile(path, ChestUse::kReadWrite, owner);
  if (!file) return text::Fail(std::move(file.error()));
  keepers::Ran ran;
  {
    const sys::Inherited shared(file->get());
    ran = runner.Run(std::nullopt, "cryptsetup", {"isLuks", shared.path()}, sys::Group::kTool,
                     keepers::kDeviceStep);
  }
  // A program that ran and said no found no LUKS header; one that could not
  // run says why itself.
  if (ran.error && ran.exit_code) return text::Fail(NotAChest(path, "it holds no LUKS header"));
  if (ran.error) return text::Fail(*std::move(ran.error));
  if (Attached(path, root).second) {
    return text::Fail(path + " is open; close it first, then " + std::string(change));
  }
  const std::string dump = LuksDumpOf(file->get(), runner);
  std::vector<KeySlot> slots = KeySlotsIn(dump);
  // The current passphrase is checked by unlocking its key slot.
  text::Result<std::optional<std::string>> fits = FitsIn(path, slots, sys::AvailableMemory(root));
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
                                                 keepers::Runner& runner) {
  if (sys::PendingInterrupt() != 0) return text::Fail("interrupted; nothing was changed");
  keepers::Ran ran;
  {
    const sys::Inherited file(chest.file.get());
    // --verbose has it name the key slot the passphrase opened.
    ran = runner.Run(passphrase, "cryptsetup",
                     {"open", "--test-passphrase", "--verbose", "--key-file", "-", file.path()},
                     sys::Group::kTool, keepers::kKeyStep);
  }
  if (!ran.error) return SlotUnlockedIn(ran.output);
  if (ran.exit_code == keepers::kCryptsetupNoKey) return text::Fail(WrongPassphrase(chest));
  return text::Fail(
      text::Error::Wrap("the passphrase could not be checked: ", *std::move(ran.error)));
}

text::Result<void> ChangePassphrase(const ClosedChest& chest, std::string_view current,
                                    std::optional<int> opened, std::string_view fresh,
                                    keepers::Runner& runner) {
  if (sys::PendingInterrupt() != 0) return text::Fail("interrupted; nothing was changed");
  const std::vector<int> recovery = RecoverySlots(chest);
  if (opened && std::find(recovery.begin(), recovery.end(), *opened) != recovery.end()) {
    return ReplacePassphrase(chest, current, fresh, runner);
  }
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
    ran = runner.Run(current, "cryptsetup", args, sys::Group::kOwn, keepers::kKeyStep);
  }
  if (!ran.error) return {};
  if (ran.exit_code == keepers::kCryptsetupNoKey) return text::Fail(WrongPassphrase(chest));
  return text::Fail(
      text::Error::Wrap("the passphrase could not be changed: ", std::move(*ran.error)));
}

}  // namespace mavo::chest
