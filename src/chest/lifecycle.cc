#include "chest/lifecycle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "chest/fill.h"
#include "chest/key_derivation.h"
#include "chest/lifecycle_steps.h"
#include "chest/open_refusals.h"
#include "chest/unlock_memory.h"
#include "keepers/deadlines.h"
#include "sys/block_devices.h"
#include "sys/device_state.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "sys/free_space.h"
#include "sys/interrupts.h"
#include "sys/user_rights.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

constexpr const char* kMakeInterrupted = "interrupted; nothing was made";

// The file a make created, held open from its creation to the end with the
// directory it was made in. A failed make removes its name in that directory
// only while the name still stands for this very file, and does so with the
// rights of the user it makes the chest for: whatever was put there
// meanwhile, or wherever the path's directories now lead, is not the make's
// to remove.
class NewChest {
 public:
  NewChest(CreatedChest made, const Context& context)
      : made_(std::move(made)), owner_(context.owner), interrupt_(context.interrupt) {}

  [[nodiscard]] int Descriptor() const { return made_.file.get(); }

  // Whether the file's name in its directory still stands for this file (no
  // link in its place).
  [[nodiscard]] bool Named() const {
    struct stat st {};
    return ::fstatat(made_.directory.get(), made_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           sys::FileId{st.st_dev, st.st_ino} == sys::IdOf(made_.file.get());
  }

  // Removes the file and gives the error to report: the step's own, or the
  // interrupt's when one was recorded, naming what the undo left (`left`,
  // see Left) if anything. A loop device still holding the removed file is
  // found by its old name, so the close named there works.
  [[nodiscard]] text::Error Abandon(text::Error error, const std::string& left = "") const {
    {
      const sys::UserRights rights(owner_);
      if (rights.Taken() && Named()) ::unlinkat(made_.directory.get(), made_.name.c_str(), 0);
    }
    if (!interrupt_.Came()) return error;
    if (left.empty()) return text::Error(kMakeInterrupted);
    return text::Error("interrupted; nothing was made, but " + left);
  }

 private:
  CreatedChest made_;
  const sys::Owner& owner_;
  const sys::Interrupt& interrupt_;
};

}  // namespace

keepers::FilesystemLayout LayoutFor(std::int64_t size) {
  return size < kMixedBelow ? keepers::FilesystemLayout::kMixed
                            : keepers::FilesystemLayout::kSeparate;
}

text::Result<MadeChest> Make(const std::string& path, std::int64_t size,
                             std::string_view passphrase, const Progress& progress,
                             const FillMeter& meter, const Context& context) {
  const sys::Owner& owner = context.owner;
  if (text::Result<void> may = MayMake(path, size, owner); !may) return text::Fail(may.error());
  if (context.interrupt.Came()) return text::Fail(kMakeInterrupted);
  // Someone who may write in the directory can put another file or a link
  // in the chest's place; every step works on the file made here, and the
  // name is checked again before the make counts as done.
  const std::string changed =
      path + " was replaced by something else while the chest was being made; nothing was made";

  progress("filling " + path + " with random bytes\u2026");
  text::Result<CreatedChest> created = CreateChest(path, owner);
  if (!created) return text::Fail(std::move(created.error()));
  const NewChest chest(std::move(*created), context);
  if (text::Result<void> filled =
          fill(chest.Descriptor(), path, size, owner, context.interrupt, meter);
      !filled) {
    return text::Fail(chest.Abandon(std::move(filled.error())));
  }

  progress("closing it with your passphrase\u2026");
  keepers::Ran ran;
  {
    // cryptsetup opens the file this make created, whatever the path names
    // by now.
    const sys::Inherited shared(chest.Descriptor());
    std::vector<std::string> args = {"luksFormat", "--type", "luks2", "--batch-mode"};
    const std::vector<std::string> derivation = KeyDerivationOptions();
    args.insert(args.end(), derivation.begin(), derivation.end());
    args.insert(args.end(), {"--key-file", "-", shared.path()});
    ran = context.runner.Run(passphrase, "cryptsetup", args, sys::Group::kTool, keepers::kKeyStep);
  }
  if (ran.error) {
    return text::Fail(
        chest.Abandon(text::Error::Wrap("the chest could not be closed: ", std::move(*ran.error))));
  }
  if (context.interrupt.Came()) return text::Fail(chest.Abandon(text::Error(kMakeInterrupted)));
  if (!chest.Named()) return text::Fail(chest.Abandon(text::Error(changed)));
  if (const std::optional<std::string> lower =
          LowerCost(KeySlotsOf(chest.Descriptor(), context.runner))) {
    progress(*lower);
  }

  progress("making the filesystem inside it\u2026");
  OpenResult opened = open(path, chest.Descriptor(), passphrase, keepers::Access::kReadWrite,
                           LayoutFor(size), context);
  if (opened.error) return text::Fail(chest.Abandon(std::move(*opened.error), opened.left));
  // Counted by the kernel, with everything the new filesystem keeps for
  // itself already taken.
  const MadeChest made{.room = sys::FreeSpace(context.prefix(opened.opened.Mount))};
  if (text::Result<void> closed = closeUp(opened.opened, sys::IdOf(chest.Descriptor()), context);
      !closed) {
    return text::Fail(closed.error());
  }
  // Asked again: the name may have been taken away while the filesystem was
  // made, after the check above.
  // cppcheck-suppress identicalConditionAfterEarlyExit
  if (!chest.Named()) {
    return text::Fail(path +
                      " was replaced by something else while the chest was being made; "
                      "the chest made there no longer goes by that name");
  }
  return made;
}

OpenResult Open(const std::string& path, int file, std::string_view passphrase,
                keepers::Access access, const Context& context) {
  // Asked again: the passphrase may have taken a while.
  const std::optional<Opened> found =
      OpenAs(Listing(context.prefix), sys::NamedFileOf(path, file), context.prefix);
  if (found) {
    Opened shown = *found;
    shown.Path = path;
    return {*found, text::Error(AlreadyOpen(shown)), {}};
  }
  return open(path, file, passphrase, access, std::nullopt, context);
}

text::Result<void> Close(const std::string& path, const Context& context) {
  const sys::Owner& owner = context.owner;
  const sys::Prefix& prefix = context.prefix;
  const std::vector<Listed> listing = Listing(prefix);
  sys::NamedFile named = sys::NamedFileAt(path);
  auto found = std::find_if(listing.begin(), listing.end(),
                            [&](const Listed& listed) { return Holds(listed, named, prefix); });
  if (found == listing.end()) return text::Fail(path + " is not open");
  if (owner.ActsForAUser()) {
    // Root running for a user closes only what that user may open: the
    // chest file, read and written as the user (only read, for a chest the
    // kernel holds read-only, which the user may open so), and the very file
    // attached.
    const ChestUse use = found->read_only ? ChestUse::kRead : ChestUse::kReadWrite;
    text::Result<sys::Fd> file = OpenChestFile(path, use, owner);
    if (!file) return text::Fail(file.error());
    // The very file the kernel holds, not whatever now bears its name: a
    // file root attached and then removed leaves its name free for the
    // user's own.
    named = sys::NamedFileOf(path, file->get());
    if (!Holds(*found, named, prefix)) return text::Fail(path + " is not open");
  }
  return closeUp(found->opened, named.id, context);
}

}  // namespace mavo::chest
