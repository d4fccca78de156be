#include "testing/raise.h"

#include <unistd.h>

#include <csignal>

#include "sys/interrupts.h"

namespace mavo::testing {

void RaiseAndAwait(int sig) {
  (void)std::raise(sig);
  for (int i = 0; i < 1000 && sys::Interrupted() == 0; ++i) ::usleep(10000);
}

}  // namespace mavo::testing
