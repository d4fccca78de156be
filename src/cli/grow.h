// The grow command: a closed chest made larger, its file first, then the
// filesystem inside it, after every refusal that needs no passphrase and a
// check of the passphrase that needs no byte written.
#pragma once

#include "chest/context.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "text/error.h"

namespace mavo::cli {

[[nodiscard]] text::Result<Ending> GrowChest(const Args& args, const chest::Context& context);

}  // namespace mavo::cli
