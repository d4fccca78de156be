// The check command: every block of a chest read back and checked against
// its checksum, repairing nothing and writing nothing, and the result in
// plain words on standard output. A closed chest is opened read-only for the
// check and closed again; an open one is checked where it is and stays open.
#pragma once

#include "cli/args.h"
#include "cli/commands.h"
#include "sys/owner.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::cli {

// Fails when the check found damage (after its report), so that a script can
// tell; and at once, before any passphrase, where the keeper cannot check
// (the desktop's disk service), naming the command that can.
[[nodiscard]] text::Result<Ending> CheckChest(const Args& args, const chest::Context& context);

}  // namespace mavo::cli
