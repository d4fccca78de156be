// Checking a chest: every block of its filesystem read back and checked
// against its checksum, repairing nothing. An open chest is checked where it
// is mounted and stays open; a closed one is opened read-only for the check
// (Open with keepers::Access::kReadOnly) and closed again.
#pragma once

#include <optional>
#include <string>

#include "chest/context.h"
#include "chest/lifecycle.h"
#include "chest/opened.h"
#include "keepers/keeper.h"
#include "sys/owner.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::chest {

// The open chest found for path (Attached), checked where it is mounted.
// Root running for a user checks only a chest whose very file the user may
// read. A chest that is attached or unlocked but mounted nowhere is refused
// with the command that closes it. Once nothing refuses it, progress hears
// that the read begins: "reading every block of PATH where it is open, at
// MOUNT…".
[[nodiscard]] text::Result<keepers::Scrubbed> CheckWhereItIs(const std::string& path,
                                                             const Opened& found,
                                                             const Progress& progress,
                                                             const keepers::ScrubMeter& meter,
                                                             const Context& context);

// What a check of a chest opened for it came to: what the scrub found, when
// it ran to its end, and the error otherwise, or that of the close after a
// check that did.
struct CheckOutcome {
  std::optional<keepers::Scrubbed> scrubbed;
  std::optional<text::Error> error;
};

// The message of a check that an interrupt stopped, once the chest is
// closed again.
inline constexpr const char* kCheckInterrupted =
    "interrupted; the check stopped, and the chest is closed again";

// Checks the chest that `opened` records, opened for the check, then closes
// it whatever the check did (closeUp). An interrupt stops the check; the
// chest is closed all the same. progress hears "reading every block of
// PATH…" as the read begins.
[[nodiscard]] CheckOutcome CheckAndClose(const Opened& opened, const Progress& progress,
                                         const keepers::ScrubMeter& meter, const Context& context);

}  // namespace mavo::chest
