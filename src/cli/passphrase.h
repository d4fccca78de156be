// Asking for a chest's passphrase: from the file named by
// MAVO_CHEST_PASSPHRASE_FILE, or on the controlling terminal with echo off.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sys/interrupts.h"
#include "sys/owner.h"
#include "sys/prefix.h"
#include "sys/secret.h"
#include "sys/secret_variables.h"
#include "text/error.h"

namespace mavo::cli {

// The variables that name a file holding the passphrase, and one holding the
// new passphrase when it is changed.
using sys::kNewPassphraseFileVariable;
using sys::kPassphraseFileVariable;

// How long the passphrase file may keep the tool waiting for its next bytes
// or its end: a pipe or FIFO whose writer never comes must not hang it.
inline constexpr std::chrono::milliseconds kPassphraseFileWait = std::chrono::seconds(60);

// The passphrase without its line end: from the file that `variable` names,
// opened with the owner's rights (at most 64 KiB, and refused when file_wait
// passes with nothing more from it before its end), or else typed on the
// terminal. It is never asked for with
// echo on: when echo cannot be switched off, this fails instead. The prompt
// goes to the terminal only, and echo is back on before this returns. An
// interrupt that comes ends the wait with an error whose number is EINTR, and
// the command's interrupt keeps it, for the command to end by. An empty passphrase is refused
// either way. What has the shape of a recovery key comes back in its printed form (InKeyForm), for
// open and change alike, and so does a new passphrase: whatever was chosen opens again when typed
// the same way. stty, which switches echo off and on, is found under prefix.
[[nodiscard]] text::Result<sys::Secret> passphrase(
    std::string_view prompt, const sys::Owner& owner, const sys::Interrupt& interrupt,
    const sys::Prefix& prefix, std::chrono::milliseconds file_wait = kPassphraseFileWait,
    const char* variable = kPassphraseFileVariable);

// What was typed, or, when it has the shape of a recovery key (blanks,
// dashes and letter case as they came), the key in the printed form that its
// key slot holds.
[[nodiscard]] sys::Secret InKeyForm(sys::Secret typed);

// Whether the passphrase comes from the file `variable` names rather than
// from the terminal.
[[nodiscard]] bool FromAFile(const char* variable = kPassphraseFileVariable);

// Runs "stty SETTING" with the terminal as its standard input and its output
// discarded.
[[nodiscard]] text::Result<void> stty(int tty, const std::string& setting,
                                      const sys::Interrupt& interrupt, const sys::Prefix& prefix);

// One line from the terminal without its line feed, read a byte at a time so
// that nothing after it is taken. A failed read still gives the bytes read
// before it (EOF at end of input).
struct Line {
  sys::Secret bytes;
  std::optional<text::Error> error;
};
// An interrupt ends it with EINTR.
[[nodiscard]] Line readLine(int tty, const sys::Interrupt& interrupt);

}  // namespace mavo::cli
