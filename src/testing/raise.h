// Sending the test's own process an interrupt signal that the tool holds off.
#pragma once

namespace mavo::testing {

// Raises sig and returns once the tool's handler has recorded it (or after
// ten seconds): under valgrind a signal is delivered when its scheduler next
// looks, not before raise returns, and the code under test must see it at its
// next check all the same. A subscription (sys::Interrupts) must live.
void RaiseAndAwait(int sig);

}  // namespace mavo::testing
