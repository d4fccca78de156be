/*
 * Judges whether a chest file already held may go on to be unlocked, and words the refusal when it
 * may not. MayOpen takes over the descriptor, reads the header through it, then looks the file up
 * in a single listing of open chests. Only a file not found there reaches MayUnlock, which
 * searches the same listing for a volume with the same UUID before the memory is weighed.
 */
#include "chest/open_refusals.h"

#include <optional>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "chest/unlock_memory.h"
#include "sys/files.h"
#include "text/quote.h"

namespace mavo::chest {
namespace {

// The open chest of the listing whose volume has this UUID: the original of
// a copy, or a copy of it. Its file is read with the owner's rights; one the
// owner may not read is not looked at.
std::optional<Opened> OpenTwin(const std::vector<Listed>& listing, const std::string& uuid,
                               const sys::Owner& owner) {
  for (const Listed& listed : listing) {
    // The UUID alone decides, so a chest that is itself in the listing would match as its own
    // copy; callers rule that out first.
    if (ReadLuksHeader(listed.opened.Path, owner).uuid == uuid) return listed.opened;
  }
  return std::nullopt;
}

}  // namespace

std::string AlreadyOpen(const Opened& found) {
  const std::string& path = found.Path;
  if (!found.Mount.empty()) return path + " is already open at " + text::ShownName(found.Mount);
  // Reached only with Mount empty: with Clear empty too and Loop /dev/loop3, the state is
  // "attached to /dev/loop3 but locked".
  const std::string state =
      found.Clear.empty() ? "attached to " + text::ShownName(found.Loop) + " but locked"
                          : "unlocked on " + text::ShownName(found.Clear) + " but mounted nowhere";
  return path + " is already open, " + state + ": run mavo-chest close " + text::ShellWord(path);
}

text::Result<std::optional<std::string>> MayUnlock(const std::string& path, int file,
                                                   const LuksHeader& header,
                                                   const std::vector<Listed>& listing,
                                                   const Context& context) {
  // Two empty UUIDs would compare equal and make unrelated files look like copies, so a header
  // without one skips the search.
  if (!header.uuid.empty()) {
    if (const std::optional<Opened> twin = OpenTwin(listing, header.uuid, context.owner)) {
      return text::Fail(path + " is a copy of " + text::ShownName(twin->Path) +
                        ", which is open at " + text::ShownName(twin->Mount) +
                        ": the two hold the same filesystem, and only one of them can be open at "
                        "a time; close that one first: run mavo-chest close " +
                        text::ShellWord(twin->Path));
    }
  }
  return UnlockFits(path, file, context);
}

text::Result<ChestToOpen> MayOpen(const std::string& path, sys::Fd held, keepers::Access access,
                                  const Context& context) {
  const sys::Owner& owner = context.owner;
  const sys::Prefix& prefix = context.prefix;
  text::Result<sys::Fd> file = UseChestFile(std::move(held), path, UseFor(owner, access), owner);
  if (!file) return text::Fail(std::move(file.error()));
  const text::Result<LuksHeader> header = ChestHeader(path, file->get());
  if (!header) return text::Fail(header.error());
  // One look at what the kernel holds serves both questions.
  const std::vector<Listed> listing = Listing(prefix);
  if (std::optional<Opened> found = OpenAs(listing, sys::NamedFileOf(path, file->get()), prefix)) {
    // The listing carries the kernel's name for the backing file; the refusal and its close
    // command use the path asked for instead.
    found->Path = path;
    return text::Fail(AlreadyOpen(*found));
  }
  text::Result<std::optional<std::string>> fits =
      MayUnlock(path, file->get(), *header, listing, context);
  // This tests for a refusal only: a success may hold no line or the swap notice, and either is
  // passed on as slow.
  if (!fits) return text::Fail(fits.error());
  return ChestToOpen{.file = std::move(*file), .slow = std::move(*fits)};
}

}  // namespace mavo::chest
