// The user to whom a chest's filesystem is given: the one who ran sudo, or
// else whoever runs the tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/error.h"

namespace mavo::cli {

// When the tool runs as root (effective uid 0), the uid in SUDO_UID if it
// names one; otherwise, and always for anyone else, the real uid. Only root
// may speak for another user: anyone can set the variable.
[[nodiscard]] std::int32_t owner();

// Root running for another owner (under sudo) takes on that owner's rights
// for the owner's files from now on: the chest, the directory that holds it
// and the passphrase file (sys::UserRights). Anyone else acts for itself.
// Root refuses, before anything is done, a SUDO_UID that is not plain digits
// or names a uid the user database does not know: the rights of such an
// owner would be guessed (root's own, or a group that owns nothing).
[[nodiscard]] text::Result<void> ActForOwner();

// The uid a SUDO_UID text names: plain ASCII digits and nothing else (no
// sign, no blanks), from 0 to 2147483647.
[[nodiscard]] std::optional<std::int32_t> DecimalUid(std::string_view text);

}  // namespace mavo::cli
