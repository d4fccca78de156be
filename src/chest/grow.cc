#include "chest/grow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "chest/key_slots.h"
#include "chest/lifecycle_steps.h"
#include "chest/open_refusals.h"
#include "chest/unlock_memory.h"
#include "keepers/deadlines.h"
#include "size/size.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "sys/free_space.h"
#include "sys/io.h"
#include "sys/spawn.h"
#include "sys/user_rights.h"
#include "text/path.h"
#include "text/quote.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

// The file's length as the kernel has it now, or the error that says why it
// cannot be known.
text::Result<std::int64_t> LengthOf(int file, const std::string& path) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return text::Fail(text::FileError("stat", path, errno));
  return static_cast<std::int64_t>(st.st_size);
}

// The command that finishes a grow to size, as the tool prints commands.
std::string Finish(const std::string& path, std::int64_t size) {
  return "mavo-chest grow " + text::ShellWord(path) + " --size " + size::Word(size);
}

// Cuts the file back to length, with the owner's rights, and flushes that:
// the undo of a fill whose filesystem never grew over the new bytes. Any
// error is the one the user is told, as it leaves the file longer.
std::optional<text::Error> CutBack(int file, const std::string& path, std::int64_t length,
                                   const sys::Owner& owner) {
  const sys::UserRights rights(owner);
  if (auto taken = rights.Taken(); !taken) return taken.error();
  if (sys::RetryOnEintr([&] { return ::ftruncate(file, length); }) != 0) {
    return text::FileError("truncate", path, errno);
  }
  if (sys::RetryOnEintr([&] { return ::fsync(file); }) != 0) {
    return text::FileError("sync", path, errno);
  }
  return std::nullopt;
}

}  // namespace

text::Result<GrowingChest> MayGrow(const std::string& path, text::Result<sys::Fd> held,
                                   std::int64_t size, const Context& context) {
  const sys::Owner& owner = context.owner;
  const sys::Prefix& prefix = context.prefix;
  const std::string open_now = path + " is open; close it first, then grow it";
  // A chest the kernel holds is refused first, even when its name leads to
  // no file of the owner's any more: the kernel knows a removed file by the
  // name it had.
  if (!held) {
    if (Attached(path, prefix).second) return text::Fail(open_now);
    return text::Fail(std::move(held.error()));
  }
  // One look at what the kernel holds serves every question of this step.
  const std::vector<Listed> listing = Listing(prefix);
  if (OpenAs(listing, sys::NamedFileOf(path, held->get()), prefix)) return text::Fail(open_now);
  // Then whatever would refuse its open, judged on the file held.
  const ChestUse opens = UseFor(owner, keepers::Access::kReadWrite);
  text::Result<sys::Fd> used = UseChestFile(std::move(*held), path, opens, owner);
  if (!used) return text::Fail(std::move(used.error()));
  const text::Result<LuksHeader> header = ChestHeader(path, used->get());
  if (!header) return text::Fail(header.error());
  const text::Result<std::optional<std::string>> may =
      MayUnlock(path, used->get(), *header, listing, context);
  if (!may) return text::Fail(may.error());
  // Extended by the tool itself, as the user it works for: the very file
  // judged, opened for writing through the one held.
  text::Result<sys::Fd> file =
      opens == ChestUse::kReadWrite
          ? std::move(used)
          : UseChestFile(std::move(*used), path, ChestUse::kReadWrite, owner);
  if (!file) return text::Fail(std::move(file.error()));
  const text::Result<std::int64_t> length = LengthOf(file->get(), path);
  if (!length) return text::Fail(length.error());
  if (size < *length) {
    return text::Fail(path + " is " + size::Write(*length) +
                      " already, and a chest never shrinks: name a larger size, or that size to "
                      "finish a grow that was cut short");
  }
  // The volume must reach to the file's end to grow with it, and btrfs grows
  // no filesystem to less than 256 MiB (its ioctl refuses it). A header that
  // cannot be read gets no verdict here: the steps that follow say why.
  if (const std::optional<DataSegment> data =
          DataSegmentIn(LuksDumpOf(file->get(), context.runner))) {
    if (data->length) {
      return text::Fail(path + " cannot grow: its volume is fixed at " +
                        size::Write(*data->length) + ", not to the end of its file");
    }
    if (size - data->offset < kSmallestGrown) {
      return text::Fail("a chest grows to " + size::Write(data->offset + kSmallestGrown) +
                        " at least: btrfs grows no filesystem to less than " +
                        size::Write(kSmallestGrown));
    }
  }
  // The blocks a file system keeps back are root's own, not root's to give.
  const sys::RoomFor whom =
      owner.superuser && !owner.ActsForAUser() ? sys::RoomFor::kRoot : sys::RoomFor::kUsers;
  const std::optional<std::int64_t> room = sys::FreeSpaceOf(file->get(), whom);
  if (room && size - *length > *room) {
    return text::Fail("there is room for " + size::Write(*room) + " at " + text::Parent(path) +
                      "; growing " + path + " to " + size::Write(size) + " needs " +
                      size::Write(size - *length));
  }
  return GrowingChest{.path = path, .file = std::move(*file), .length = *length, .note = *may};
}

text::Result<void> TestUnlock(const GrowingChest& chest, std::string_view passphrase,
                              const Context& context) {
  keepers::Ran ran;
  {
    const sys::Inherited file(chest.file.get());
    ran = context.runner.Run(passphrase, "cryptsetup",
                             {"open", "--test-passphrase", "--key-file", "-", file.path()},
                             sys::Group::kTool, keepers::kKeyStep);
  }
  if (!ran.error) return {};
  if (ran.exit_code == keepers::kCryptsetupNoKey) {
    return text::Fail(
        text::Error("the passphrase does not open " + chest.path + "; nothing was grown",
                    keepers::kWrongPassphrase));
  }
  return text::Fail(
      text::Error::Wrap("the passphrase could not be checked: ", *std::move(ran.error)));
}

text::Result<Grown> Grow(const GrowingChest& chest, std::int64_t size, std::string_view passphrase,
                         const Progress& progress, const FillMeter& meter, const Context& context) {
  const sys::Owner& owner = context.owner;
  keepers::keeper& keeper = context.keeper;
  const std::string& path = chest.path;
  const int file = chest.file.get();
  Grown grown;
  // Looked at again: the file is the one checked, but its length is anyone's
  // who may write it.
  const text::Result<std::int64_t> from = LengthOf(file, path);
  if (!from) return text::Fail(from.error());
  grown.from = *from;
  if (size < grown.from) {
    return text::Fail(path + " was made longer meanwhile, " + size::Write(grown.from) +
                      " now; nothing was grown");
  }
  const std::string finish = Finish(path, size);
  // The way back while the filesystem has not grown: the file cut back to
  // the length it had, so the chest is as it was; what the open's undo left
  // the kernel holding keeps the file as long as it is.
  const auto undo = [&](const text::Error& error, const std::string& left = "") -> text::Error {
    const std::string said = context.interrupt.Came() ? "interrupted" : error.message();
    if (!left.empty()) {
      return text::Error(said + "; " + left + "; nothing was grown, and once it is closed, " +
                         path + " opens as before and " + finish + " finishes the grow");
    }
    if (const std::optional<text::Error> cut = CutBack(file, path, grown.from, owner)) {
      return text::Error(said + "; nothing was grown, and " + path +
                         " opens as before, but its file stays longer (" + cut->message() +
                         "): " + finish + " finishes the grow");
    }
    return text::Error(said + "; nothing was grown, and " + path + " opens as before");
  };
  const auto interrupted = [&] { return context.interrupt.Came(); };
  if (interrupted()) return text::Fail(undo(text::Error("interrupted")));

  if (grown.from < size) {
    progress("filling the new " + size::Write(size - grown.from) + " of " + path +
             " with random bytes\u2026");
  }
  // The new bytes and the file's new length reach the storage device before
  // anything else happens; a fill to the length the file has already only
  // flushes what an earlier, cut-short grow may have left in the page cache.
  // Either way, no filesystem ever grows over bytes that a crash could take
  // from it.
  if (text::Result<void> filled =
          Extend(file, path, grown.from, size, owner, context.interrupt, meter);
      !filled) {
    return text::Fail(undo(filled.error()));
  }
  if (interrupted()) return text::Fail(undo(text::Error("interrupted")));

  progress("growing the filesystem inside it\u2026");
  OpenResult opened =
      open(path, file, passphrase, keepers::Access::kReadWrite, std::nullopt, context);
  if (opened.error) {
    // The open has undone its own steps; its words on what they left stand.
    const std::string left = opened.left;
    std::string said = opened.error->message();
    if (!left.empty() && said.ends_with("; " + left)) said.resize(said.size() - left.size() - 2);
    return text::Fail(undo(text::Error(said), left));
  }
  const std::string mount = context.prefix(opened.opened.Mount);
  const std::optional<sys::FileId> id = sys::IdOf(file);
  grown.size_before = sys::FileSystemSize(mount);
  grown.room_before = sys::FreeSpace(mount);
  if (interrupted()) {
    const text::Result<void> closed = closeUp(opened.opened, id, context);
    if (!closed) return text::Fail(undo(text::Error("interrupted"), closed.error().message()));
    return text::Fail(undo(text::Error("interrupted")));
  }

  // From here on the filesystem may reach into the new bytes: nothing is cut
  // back, and an interrupt waits until the chest is closed again.
  const text::Result<void> resized = keeper.Grow(opened.opened.Clear, opened.opened.Mount);
  grown.size_after = sys::FileSystemSize(mount);
  grown.room_after = sys::FreeSpace(mount);
  const text::Result<void> closed = closeUp(opened.opened, id, context);
  if (!resized) {
    std::string said =
        "the filesystem inside " + path + " could not be grown: " + resized.error().message();
    if (!closed) said += "; " + closed.error().message();
    return text::Fail(said + "; " + path + " is " + size::Write(size) +
                      " long now and opens with the room it had: " + finish + " tries again");
  }
  if (!closed) {
    return text::Fail(path + " has grown to " + size::Write(size) +
                      ", but it would not close: " + closed.error().message());
  }
  if (grown.from == size && grown.size_before && grown.size_after &&
      *grown.size_after <= *grown.size_before) {
    return text::Fail(path + " is " + size::Write(size) +
                      " already, and its filesystem fills it; nothing was grown");
  }
  return grown;
}

}  // namespace mavo::chest
