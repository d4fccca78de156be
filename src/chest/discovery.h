// Which chests are open, read back from the kernel every time: loop devices
// in sysfs, the devices stacked on them, and the mount table. Nothing here
// fails; what cannot be read counts as absent.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chest/opened.h"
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

// The open chest whose file is path, and whether there is one. The path is
// made absolute and cleaned and matched as text first; failing that, a chest
// whose backing file is the same file (same device and inode, links
// followed) matches, so a chest is found under any of its names.
[[nodiscard]] std::pair<Opened, bool> Attached(std::string_view path, const sys::Prefix& prefix);

}  // namespace mavo::chest
