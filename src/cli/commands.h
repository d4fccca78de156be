// The make, open, close, passphrase and recovery-key commands, and what open, enter and check
// share: opening a chest after asking for its passphrase. Each command takes
// the arguments after its command word and what the whole command works with
// (whom it works for, where the system's files are, who runs its programs:
// chest::Context), and returns how it ends, or its error; none of them ends
// the process, which Dispatch alone does. The interrupt signals are held for
// the whole command (Dispatch holds them), so an interrupt waits until a step
// takes it.
#pragma once

#include <optional>
#include <string>

#include "chest/context.h"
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

[[nodiscard]] text::Result<Ending> make_(const Args& args, const chest::Context& context);
[[nodiscard]] text::Result<Ending> open(const Args& args, const chest::Context& context);
[[nodiscard]] text::Result<Ending> closeChest(const Args& args, const chest::Context& context);
[[nodiscard]] text::Result<Ending> NewPassphrase(const Args& args, const chest::Context& context);
// Gives the chest a new recovery key and shows it, once, on standard output.
[[nodiscard]] text::Result<Ending> NewRecoveryKey(const Args& args, const chest::Context& context);

// Checks the kernel and that the keeper will serve this process, asks for
// the passphrase and opens the chest at the absolute path through the
// context's keeper, with the access given: the chest file the command held
// as `held` (chest::OpenChestFile with ChestUse::kHold), whose refusal, when
// it could not be held, comes after the kernel's and the keeper's. `before`,
// when not empty, is said once nothing refuses the chest, before the
// passphrase is asked for. On failure nothing this call opened stays open.
[[nodiscard]] text::Result<chest::Opened> openIt(const std::string& path,
                                                 text::Result<sys::Fd> held, keepers::Access access,
                                                 const std::string& before,
                                                 const chest::Context& context);

}  // namespace mavo::cli
