// Whom a run of the tool works for: the one who ran sudo, or else whoever
// runs the tool. Settled once, before the command does anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/owner.h"
#include "text/error.h"

namespace mavo::cli {

// As root (effective uid 0) started by sudo itself (SudoRanThisTool) with
// SUDO_UID naming another uid, that user: root then takes on the user's
// rights for the user's files (the chest, the directory that holds it, the
// passphrase file) and runs the user's programs as the user. Otherwise, and
// always for anyone else, the real uid, acting for itself: only root may
// speak for another user, and anyone can set the variable. Root refuses a
// SUDO_UID that is not plain digits or names a uid the user database does
// not know: the rights of such an owner would be guessed (root's own, or a
// group that owns nothing).
[[nodiscard]] text::Result<sys::Owner> SettleOwner();

// Whether sudo started this very run: SUDO_COMMAND (sudo_command, when it
// is set), which sudo sets to the command it runs, its absolute path and
// then its arguments joined by blanks, begins with a path to this
// executable, compared as files. SUDO_UID outlives the command sudo ran: in
// the shell of a `sudo -i` or `sudo -s` it is set for everything run there,
// and root's own work there is root's.
[[nodiscard]] bool SudoRanThisTool(const char* sudo_command);

// The uid a SUDO_UID text names: plain ASCII digits and nothing else (no
// sign, no blanks), from 0 to 2147483647.
[[nodiscard]] std::optional<std::int32_t> DecimalUid(std::string_view text);

}  // namespace mavo::cli
