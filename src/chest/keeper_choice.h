// Who carries out a command's programs, chosen once from whom it works for.
// The privileged steps go through the desktop's disk service for ordinary
// users and through the system tools for root. The programs that work on the
// owner's own chest file, and need nothing of root's (cryptsetup's
// luksFormat, luksDump, open --test-passphrase, luksChangeKey, luksAddKey,
// luksKillSlot and token), run as the owner: root running for a user lends
// them nothing.
#pragma once

#include <memory>

#include "keepers/keeper.h"
#include "keepers/system.h"
#include "sys/interrupts.h"
#include "sys/owner.h"
#include "sys/prefix.h"

namespace mavo::chest {

class Chosen {
 public:
  Chosen(const sys::Owner& owner, const sys::Interrupt& interrupt, const sys::Prefix& prefix);
  Chosen(const Chosen&) = delete;
  Chosen& operator=(const Chosen&) = delete;

  [[nodiscard]] keepers::keeper& keeper() const { return *keeper_; }
  // The runner for the programs on the owner's own chest file.
  [[nodiscard]] keepers::Runner& runner() { return owners_; }

 private:
  keepers::System tools_;   // the keeper's: as the tool runs
  keepers::System owners_;  // as the owner
  std::unique_ptr<keepers::keeper> keeper_;
};

}  // namespace mavo::chest
