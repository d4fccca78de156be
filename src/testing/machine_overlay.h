// A fixture kernel for the program tests: this machine's own system, seen
// through symbolic links, but for the files a test has put in its place. The
// tool reads every system file under one prefix, so a test that shows it
// another kernel (one with the device-mapper where this one has none) still
// lets it see the loop devices, the mount table and the processes that are
// really there.
#pragma once

#include <string>

#include "testing/fixture_tree.h"

namespace mavo::testing {

// Fills the directory `dir` of tree: /dev, /sys and the program directories
// lead to this machine's; /proc is a directory in which every entry the
// test has not written leads to this machine's (/proc/self leads to the
// reader's own); /run is a directory of its own, for the mount points the
// tool makes; /lib is left out, so that no module on disk is found.
void OverlayThisMachine(FixtureTree& tree, const std::string& dir);

}  // namespace mavo::testing
