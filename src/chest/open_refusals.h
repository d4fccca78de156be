// What refuses an open before any passphrase is asked, the open command's
// counterpart of make_refusals: once the chest file is held (OpenChestFile
// refuses a path with no chest or no regular file at it), a file the owner
// may not use so, one that holds no LUKS header, a chest the kernel shows
// open already, a copy of one that is open, and a chest this machine has
// not the memory to unlock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chest/chest_file.h"
#include "chest/context.h"
#include "chest/discovery.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "sys/fd.h"
#include "text/error.h"

namespace mavo::chest {

// The refusals above, each in its own words (a chest open already as
// AlreadyOpen says), for the chest file the command holds as `held` (path
// names it in words). Otherwise that file, used as UseFor says for the
// access (UseChestFile, with the owner's rights), for every later step of
// the open: the file whose writability, header and key slots were judged is
// the one attached; and, when the unlock will have to use swap, the line
// that says so (see FitsIn).
struct ChestToOpen {
  sys::Fd file;
  std::optional<std::string> slow;
};
[[nodiscard]] text::Result<ChestToOpen> MayOpen(const std::string& path, sys::Fd held,
                                                keepers::Access access, const Context& context);

// The refusals of a chest file known not to be open yet, in the order
// MayOpen asks them once it has found it so: a copy of a chest that is open
// (looked for in the listing the command read), and a chest this machine has
// not the memory to unlock. For a command that judges the open of its chest
// file as a step of its own (grow), with `file` in the use it needs and its
// header read; the line that says the unlock will use swap, if it will.
[[nodiscard]] text::Result<std::optional<std::string>> MayUnlock(const std::string& path, int file,
                                                                 const LuksHeader& header,
                                                                 const std::vector<Listed>& listing,
                                                                 const Context& context);

// The refusal for a chest found open: where it is mounted, or, when it is
// only attached or unlocked, that and the command that ends it.
[[nodiscard]] std::string AlreadyOpen(const Opened& found);

}  // namespace mavo::chest
