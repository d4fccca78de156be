// The privileged steps go through the desktop's disk service for ordinary
// users and through the system tools for root.
#pragma once

#include <memory>

#include "keepers/keeper.h"

namespace mavo::chest {

[[nodiscard]] std::unique_ptr<keepers::keeper> Keeper(const sys::Owner& owner);

}  // namespace mavo::chest
