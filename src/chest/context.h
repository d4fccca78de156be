// What every step of one command works with: whom it works for, where the
// system's files are, the command's interrupt, and who carries out its
// programs (the keeper for the privileged steps, the runner for the programs
// on the owner's own chest file: see Chosen). Made once for the whole
// command, by Dispatch; tests make their own, with recorders in place of the
// keeper and the runner.
#pragma once

#include "keepers/keeper.h"
#include "keepers/runner.h"
#include "sys/interrupts.h"
#include "sys/owner.h"
#include "sys/prefix.h"

namespace mavo::chest {

struct Context {
  const sys::Owner& owner;
  const sys::Prefix& prefix;
  const sys::Interrupt& interrupt;
  keepers::keeper& keeper;
  keepers::Runner& runner;
};

}  // namespace mavo::chest
