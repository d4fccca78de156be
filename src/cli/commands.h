// The make, open, close and passphrase commands, and what open and enter share: opening a
// chest after asking for its passphrase. Each command takes the arguments
// after its command word and returns how it ends, or its error; none of them
// ends the process. The interrupt signals are held for the whole command
// (Dispatch holds them), so an interrupt waits until a step takes it.
#pragma once

#include <optional>
#include <string>

#include "chest/opened.h"
#include "cli/args.h"
#include "text/error.h"

namespace mavo::cli {

// How a command ends once its last line is out: with an exit status, or by
// a signal (one it was sent and passed on, which its caller sees it end by).
struct Ending {
  int status = 0;
  int signal = 0;
};

[[nodiscard]] text::Result<Ending> make_(const Args& args);
[[nodiscard]] text::Result<Ending> open(const Args& args);
[[nodiscard]] text::Result<Ending> closeChest(const Args& args);
[[nodiscard]] text::Result<Ending> NewPassphrase(const Args& args);

// Checks the kernel and that the keeper will serve this process, asks for
// the passphrase and opens the chest at the absolute path. On failure nothing this call opened
// stays open.
[[nodiscard]] text::Result<chest::Opened> openIt(const std::string& path);

}  // namespace mavo::cli
