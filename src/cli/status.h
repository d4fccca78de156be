// The status command: every open chest as the kernel shows it, on standard
// output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chest/discovery.h"
#include "sys/owner.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::cli {

// Lists the open chests, or says that nothing is open. Never fails.
[[nodiscard]] text::Result<void> status(const sys::Owner& owner, const sys::Prefix& prefix);

// What status prints for the kernel's files under prefix: each open chest's
// record, or the one line saying that nothing is open. A loop device with
// nothing stacked on it whose file the owner can read and finds no LUKS
// volume in (a snap package, a disk image) is no chest: such devices are
// counted in one last line instead. A mounted chest's room is what the file
// system at its mount point, under prefix, still has for users.
[[nodiscard]] std::string StatusReport(const sys::Owner& owner, const sys::Prefix& prefix);

// One chest's two lines: its file, followed by " (deleted)" once the file has
// been removed; then its loop device and what is stacked on it, in words for
// its state: "LOOP -> CLEAR at MOUNT" when it is mounted, with ", room for
// SIZE" after it when the room in bytes is known, "LOOP -> CLEAR, not
// mounted" when it is only unlocked, "LOOP, locked" when it is only
// attached; each followed by ", read-only" for a read-only chest, which then
// shows no room. Each name is shown as text::ShownName shows it, so a record is
// always exactly two lines and only a plainly printable path line starts
// with "/".
[[nodiscard]] std::string StatusRecord(const chest::Listed& listed,
                                       std::optional<std::int64_t> room = std::nullopt);

}  // namespace mavo::cli
