// Which chests are open, read back from the kernel every time: loop devices
// in sysfs, the devices stacked on them, and the mount table. Nothing here
// fails; what cannot be read counts as absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chest/opened.h"
#include "sys/files.h"
#include "sys/prefix.h"

namespace mavo::chest {

// One chest the kernel shows attached, and whether its file has been removed
// from its directory since: the kernel then marks the name it shows, and
// opened.Path is that name without the mark, which no longer leads to the
// file the kernel holds (it may lead nowhere, or to another file).
// read_only: the kernel refuses every write to its loop device, as it does
// for a chest opened read-only.
struct Listed {
  Opened opened;
  bool removed = false;
  bool read_only = false;
};

// Every chest the kernel shows attached, in the order of the loop devices'
// names sorted as text (loop0, loop1, loop10, loop2).
[[nodiscard]] std::vector<Listed> Listing(const sys::Prefix& prefix);

// The same chests as their records alone.
[[nodiscard]] std::vector<Opened> Openings(const sys::Prefix& prefix);

// Whether the listed loop device is backed by file, by the one rule of what
// is the same file (sys::IsBackedBy): device and inode where the kernel
// gives them, the name only where it cannot.
[[nodiscard]] bool Holds(const Listed& listed, const sys::NamedFile& file,
                         const sys::Prefix& prefix);

// The first chest of the listing whose loop device is backed by file, when
// there is one.
[[nodiscard]] std::optional<Opened> OpenAs(const std::vector<Listed>& listing,
                                           const sys::NamedFile& file, const sys::Prefix& prefix);

// The open chest whose file is path, and whether there is one: OpenAs over a
// listing of its own, the path made absolute and cleaned and looked up as
// the caller may, so that a chest is found under any of its names, and a
// removed file by the name it had.
[[nodiscard]] std::pair<Opened, bool> Attached(std::string_view path, const sys::Prefix& prefix);

}  // namespace mavo::chest
