// The make, open, close, passphrase and recovery-key commands, and what open, enter and check
// share: opening a chest after asking for its passphrase. Each command takes
// the arguments after its command word, whom it works for and where the
// kernel's files are read for the readiness checks ("/" but in the tests'
// build of the tool, which shows it kernels that this machine's is not), and
// returns
// how it ends, or its error; none of them ends the process, which Dispatch
// alone does. The interrupt signals are held for the whole command (Dispatch
// holds them), so an interrupt waits until a step takes it.
#pragma once

#include <optional>
#include <string>

#include "chest/opened.h"
#include "cli/args.h"
#include "keepers/keeper.h"
#include "sys/owner.h"
#include "sys/root.h"
#include "text/error.h"

namespace mavo::cli {

// How a command ends once its last line is out: with an exit status, or by
// a signal (one it was sent and passed on, which its caller sees it end by).
struct Ending {
  int status = 0;
  int signal = 0;
};

[[nodiscard]] text::Result<Ending> make_(const Args& args, const sys::Owner& owner,
                                         const sys::Root& kernel);
[[nodiscard]] text::Result<Ending> open(const Args& args, const sys::Owner& owner,
                                        const sys::Root& kernel);
[[nodiscard]] text::Result<Ending> closeChest(const Args& args, const sys::Owner& owner,
                                              const sys::Root& kernel);
[[nodiscard]] text::Result<Ending> NewPassphrase(const Args& args, const sys::Owner& owner,
                                                 const sys::Root& kernel);
// Gives the chest a new recovery key and shows it, once, on standard output.
[[nodiscard]] text::Result<Ending> NewRecoveryKey(const Args& args, const sys::Owner& owner,
                                                  const sys::Root& kernel);

// Checks the kernel and that the keeper will serve this process, asks for
// the passphrase and opens the chest at the absolute path through the
// keeper, with the access given; `before`, when not empty, is said once
// nothing refuses the chest, before the passphrase is asked for. On failure
// nothing this call opened stays open.
[[nodiscard]] text::Result<chest::Opened> openIt(const std::string& path, const sys::Owner& owner,
                                                 keepers::keeper& keeper, keepers::Access access,
                                                 const sys::Root& kernel,
                                                 const std::string& before);

}  // namespace mavo::cli
