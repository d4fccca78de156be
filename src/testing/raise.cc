#include "testing/raise.h"

#include <signal.h>
#include <unistd.h>

#include "sys/interrupts.h"

namespace mavo::testing {

void RaiseAndAwait(int sig) {
  (void)::raise(sig);
  // (cppcheck takes raise for a function that does not return.)
  // cppcheck-suppress unreachableCode
  for (int i = 0; i < 1000 && sys::Interrupted() == 0; ++i) ::usleep(10000);
}

}  // namespace mavo::testing
