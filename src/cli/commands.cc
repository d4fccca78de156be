#include "cli/commands.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "chest/keeper_choice.h"
#include "chest/kernel.h"
#include "chest/lifecycle.h"
#include "chest/passphrase_change.h"
#include "chest/unlock_memory.h"
#include "cli/args.h"
#include "cli/fill_meter.h"
#include "cli/owner.h"
#include "cli/passphrase.h"
#include "cli/room.h"
#include "cli/say.h"
#include "keepers/system.h"
#include "size/size.h"
#include "sys/output.h"
#include "sys/user_rights.h"
#include "text/quote.h"

namespace mavo::cli {

text::Result<chest::Opened> openIt(const std::string& path) {
  if (text::Result<void> ready = chest::Ready(); !ready) return text::Fail(ready.error());
  const std::unique_ptr<keepers::keeper> keeper = chest::Keeper();
  if (text::Result<void> serves = keeper->Serves(); !serves) return text::Fail(serves.error());
  keepers::System system;
  if (text::Result<void> fits = chest::UnlockFits(path, system); !fits) {
    return text::Fail(fits.error());
  }
  const text::Result<sys::Secret> secret = passphrase("chest passphrase: ");
  if (!secret) return text::Fail(secret.error());
  const std::int32_t uid = owner();
  chest::OpenResult opened = chest::Open(path, secret->view(), uid, *keeper);
  if (opened.error) return text::Fail(*std::move(opened.error));
  return std::move(opened.opened);
}

text::Result<Ending> make_(const Args& args) {
  std::string size_text;
  const text::Result<std::string> path = pathAnd(args, {{"size", &size_text}});
  if (!path) return text::Fail(path.error());
  if (size_text.empty()) {
    return text::Fail("say how large it is: --size 2G. The size is fixed for good");
  }
  const text::Result<std::int64_t> size = size::Parse(size_text);
  if (!size) return text::Fail(size.error());
  if (text::Result<void> room = RoomFor(*path, *size); !room) return text::Fail(room.error());
  if (text::Result<void> ready = chest::Ready(); !ready) return text::Fail(ready.error());
  // Asked before the passphrases and the fill: a keeper that will not serve
  // this process would otherwise refuse only after minutes of writing.
  const std::unique_ptr<keepers::keeper> keeper = chest::Keeper();
  if (text::Result<void> serves = keeper->Serves(); !serves) return text::Fail(serves.error());

  const text::Result<sys::Secret> first =
      passphrase("choose a passphrase for the chest — there is no recovery without it: ");
  if (!first) return text::Fail(first.error());
  const text::Result<sys::Secret> second = passphrase("the same passphrase again: ");
  if (!second) return text::Fail(second.error());
  if (!(*first == *second)) return text::Fail("the two passphrases differ; nothing was made");

  const std::string shown = size::Write(*size);
  say("making a " + shown + " chest at " + *path + ", through " + keeper->Name() + ".");
  keepers::System system;
  text::Result<void> made =
      chest::Make(*path, *size, first->view(), owner(), *keeper, system, say, StderrFillMeter());
  if (!made) return text::Fail(made.error());
  sys::WriteOut(STDOUT_FILENO, "made. " + *path + " is a chest of " + shown + ".\n");
  sys::WriteOut(STDOUT_FILENO, "Open it with:  mavo-chest enter " + text::ShellWord(*path) + "\n");
  return Ending{};
}

text::Result<Ending> open(const Args& args) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  const text::Result<chest::Opened> opened = openIt(*path);
  if (!opened) return text::Fail(opened.error());
  // The mount point comes from the kernel or the disk service, named after
  // the label inside the chest, which whoever made the chest chose.
  const std::string mount = text::ShownName(opened->Mount);
  sys::WriteOut(STDOUT_FILENO, "open at " + mount + "\n");
  sys::WriteOut(STDOUT_FILENO,
                "Your vault is there:  mavo " + text::ShellWord(opened->Mount) + "\n");
  sys::WriteOut(STDOUT_FILENO,
                "Close it after:       mavo-chest close " + text::ShellWord(*path) + "\n");
  return Ending{};
}

text::Result<Ending> closeChest(const Args& args) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  const std::unique_ptr<keepers::keeper> keeper = chest::Keeper();
  // A close is finished whatever comes: it is the way back to a safe state,
  // and an interrupt is honoured once it is done.
  if (text::Result<void> closed = chest::Close(*path, *keeper); !closed) {
    return text::Fail(closed.error());
  }
  sys::WriteOut(STDOUT_FILENO, "closed. " + *path + " is one file again.\n");
  return Ending{};
}

text::Result<Ending> NewPassphrase(const Args& args) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  // The chest file is the user's, and so is every program that reads or
  // rewrites its header: root running for a user lends it nothing.
  keepers::System system(sys::ActedFor());
  // What would refuse the change is found before any passphrase is asked.
  const text::Result<chest::ClosedChest> chest = chest::ClosedChestAt(*path, system);
  if (!chest) return text::Fail(chest.error());

  const text::Result<sys::Secret> current = passphrase("chest passphrase: ");
  if (!current) return text::Fail(current.error());
  const text::Result<sys::Secret> fresh =
      passphrase("choose a new passphrase — there is no recovery without it: ", kPassphraseFileWait,
                 kNewPassphraseFileVariable);
  if (!fresh) return text::Fail(fresh.error());
  const text::Result<sys::Secret> again =
      passphrase("the same passphrase again: ", kPassphraseFileWait, kNewPassphraseFileVariable);
  if (!again) return text::Fail(again.error());
  if (!(*fresh == *again)) return text::Fail("the two passphrases differ; nothing was changed");

  // An interrupt waits until cryptsetup is done, then ends the run.
  if (text::Result<void> changed =
          chest::ChangePassphrase(*chest, current->view(), fresh->view(), system);
      !changed) {
    return text::Fail(changed.error());
  }
  if (const std::optional<std::string> lower =
          chest::LowerCost(chest::KeySlotsOf(chest->file.get(), system))) {
    say(*lower);
  }
  sys::WriteOut(STDOUT_FILENO, "changed. " + *path + " opens with the new passphrase only.\n");
  return Ending{};
}

}  // namespace mavo::cli
