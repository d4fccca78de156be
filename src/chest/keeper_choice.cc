/*
 * Builds two runners and a keeper that is handed the first, which is why tools_ must be declared
 * before keeper_.
 */
#include "chest/keeper_choice.h"

#include "keepers/desktop.h"
#include "keepers/superuser.h"

namespace mavo::chest {
namespace {

std::unique_ptr<keepers::keeper> KeeperFor(const sys::Owner& owner, keepers::Runner& runner,
                                           const sys::Prefix& prefix) {
  // The flag decides, not the uid: uid 0 without it gets the desktop keeper.
  if (!owner.superuser) return std::make_unique<keepers::desktop>(runner, prefix);
  return std::make_unique<keepers::superuser>(runner, prefix);
}

}  // namespace

Chosen::Chosen(const sys::Owner& owner, const sys::Interrupt& interrupt, const sys::Prefix& prefix)
    : tools_(interrupt, prefix, std::nullopt),
      owners_(interrupt, prefix, owner.acted_for),
      keeper_(KeeperFor(owner, tools_, prefix)) {}

}  // namespace mavo::chest
