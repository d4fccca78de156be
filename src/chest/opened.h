// The record of one open chest, as the kernel shows it.
#pragma once

#include <string>

namespace mavo::chest {

// An empty field means "none": Clear is empty while the chest is attached but
// not unlocked, Mount while the clear device is not mounted.
// NOLINTBEGIN(readability-identifier-naming): the record's own field names.
struct Opened {
  std::string Path;   // the chest file, as the loop device's backing file
  std::string Loop;   // the loop device node, /dev/loopN
  std::string Clear;  // the unlocked device stacked on the loop device
  std::string Mount;  // where the clear device is mounted
  bool operator==(const Opened&) const = default;
};
// NOLINTEND(readability-identifier-naming)

}  // namespace mavo::chest
