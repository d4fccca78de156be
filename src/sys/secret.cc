/*
 * Zeroes a secret's buffer and compares secrets by their bytes.
 */
#include "sys/secret.h"

#include <cstring>

namespace mavo::sys {

void Secret::Wipe() {
  if (bytes_.capacity() > 0) {
    // Growing to the capacity reallocates nothing, so the old bytes are overwritten in place.
    bytes_.resize(bytes_.capacity());
    ::explicit_bzero(bytes_.data(), bytes_.size());
  }
  bytes_.clear();
}

bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }

}  // namespace mavo::sys
