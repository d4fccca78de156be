#include "chest/keeper_choice.h"

#include <unistd.h>

#include "keepers/desktop.h"
#include "keepers/superuser.h"
#include "keepers/system.h"

namespace mavo::chest {

std::unique_ptr<keepers::keeper> Keeper() {
  // System holds no state, so one instance serves every keeper.
  static keepers::System system;
  if (::geteuid() != 0) return std::make_unique<keepers::desktop>(system);
  return std::make_unique<keepers::superuser>(system);
}

}  // namespace mavo::chest
