// Opening a chest file that is there already, the one way every command
// does: with the rights of the user the tool acts for, looked at before it
// is opened for anything, so that nothing but a regular file is ever opened
// for reading or writing (opening a device or a FIFO can do something of its
// own), and the file checked is the file used.
#pragma once

#include <optional>
#include <string>

#include "keepers/keeper.h"
#include "sys/fd.h"
#include "sys/owner.h"
#include "text/error.h"

namespace mavo::chest {

// What the command does with the file: only holds it (to name it to a
// keeper and know it again), or reads it, or reads and writes it, itself or
// through a program it starts.
enum class ChestUse { kHold, kRead, kReadWrite };

// How an open with that access uses the file for its owner: root for
// itself, and an ordinary user, hold it; root running for a user opens it
// as that user, who must be able to read and write it (to read it, for a
// read-only open): a file the user may not is no chest of theirs.
[[nodiscard]] ChestUse UseFor(const sys::Owner& owner, keepers::Access access);

// The chest file at path: "there is no chest at PATH" when nothing is there
// (nor a directory on the way), "PATH is not a chest: a chest is a regular
// file" for anything else, and the system's words for what the user may not
// do ("open PATH: permission denied").
[[nodiscard]] text::Result<sys::Fd> OpenChestFile(const std::string& path, ChestUse use,
                                                  const sys::Owner& owner);

// The chest file that OpenChestFile held (ChestUse::kHold) as `held` (path
// names it in words), for `use`: held itself to hold it, else the very file
// opened again through it, with the owner's rights and OpenChestFile's
// errors. A command that looks at its chest file before it uses it holds it
// once, so that the file looked at is the file used.
[[nodiscard]] text::Result<sys::Fd> UseChestFile(sys::Fd held, const std::string& path,
                                                 ChestUse use, const sys::Owner& owner);

// What the start of a file tells of it: whether it could be read at all,
// whether it begins as a LUKS volume does, and the volume's UUID then, which
// a copy of a chest shares with it and no other chest has.
struct LuksHeader {
  bool read = false;
  bool luks = false;
  std::string uuid;  // empty when the header holds none

  // Read, and no LUKS volume.
  [[nodiscard]] bool NoChest() const { return read && !luks; }
};

// The start of the file at path, read with the owner's rights: for a file
// the kernel names, such as another chest that is open.
[[nodiscard]] LuksHeader ReadLuksHeader(const std::string& path, const sys::Owner& owner);

// The start of the chest file open as `file` (as OpenChestFile opened it).
[[nodiscard]] LuksHeader ReadLuksHeader(int file);

// The one answer to whether the chest file open as `file` (path names it in
// words) is a chest, for every command: its header, or "PATH is not a chest:
// it holds no LUKS header" when it was read and begins as no LUKS volume
// does. A header that could not be read is left to the programs that read
// it next to say so.
[[nodiscard]] text::Result<LuksHeader> ChestHeader(const std::string& path, int file);

}  // namespace mavo::chest
