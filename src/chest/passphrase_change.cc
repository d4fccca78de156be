#include "chest/passphrase_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "chest/key_derivation.h"
#include "chest/unlock_memory.h"
#include "keepers/deadlines.h"
#include "keepers/keeper.h"
#include "sys/interrupts.h"
#include "sys/memory.h"
#include "sys/process.h"
#include "sys/secret_pipe.h"
#include "sys/user_rights.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

// A passphrase that opens none of the chest's key slots.
text::Error WrongPassphrase(const ClosedChest& chest) {
  return text::Error("the passphrase does not open " + chest.path + "; nothing was changed");
}

std::string NotAChest(const std::string& path, std::string_view why) {
  return path + " is not a chest: " + std::string(why);
}

}  // namespace

text::Result<ClosedChest> ClosedChestAt(const std::string& path, const sys::Owner& owner,
                                        keepers::Runner& runner, const sys::Root& root) {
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
    return text::Fail(path + " is open; close it first, then change its passphrase");
  }
  // The current passphrase is checked by unlocking its key slot.
  if (text::Result<void> fits =
          FitsIn(path, KeySlotsOf(file->get(), runner), sys::AvailableMemory(root));
      !fits) {
    return text::Fail(fits.error());
  }
  return ClosedChest{.path = path, .file = std::move(*file), .owner = owner};
}

text::Result<void> CheckPassphrase(const ClosedChest& chest, std::string_view passphrase,
                                   keepers::Runner& runner) {
  if (sys::PendingInterrupt() != 0) return text::Fail("interrupted; nothing was changed");
  keepers::Ran ran;
  {
    const sys::Inherited file(chest.file.get());
    ran = runner.Run(passphrase, "cryptsetup",
                     {"open", "--test-passphrase", "--key-file", "-", file.path()},
                     sys::Group::kTool, keepers::kKeyStep);
  }
  if (!ran.error) return {};
  if (ran.exit_code == keepers::kCryptsetupNoKey) return text::Fail(WrongPassphrase(chest));
  return text::Fail(
      text::Error::Wrap("the passphrase could not be checked: ", *std::move(ran.error)));
}

text::Result<void> ChangePassphrase(const ClosedChest& chest, std::string_view current,
                                    std::string_view fresh, keepers::Runner& runner) {
  if (sys::PendingInterrupt() != 0) return text::Fail("interrupted; nothing was changed");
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
