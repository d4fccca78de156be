#include "chest/keeper_choice.h"

#include <unistd.h>

#include "keepers/desktop.h"
#include "keepers/superuser.h"
#include "keepers/system.h"

namespace mavo::chest {

std::unique_ptr<keepers::keeper> Keeper(const sys::Owner& owner) {
  // System holds no state, so one instance serves every keeper.
  static keepers::System system;
  if (!owner.superuser) return std::make_unique<keepers::desktop>(system);
  return std::make_unique<keepers::superuser>(system);
}

}  // namespace mavo::chest
