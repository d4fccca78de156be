/*
 * Links a fixture's system directories to this machine's and fills its /proc entry by entry, so a
 * test's own /proc files must be written first.
 */
#include "testing/machine_overlay.h"

#include <filesystem>

namespace mavo::testing {

void OverlayThisMachine(FixtureTree& tree, const std::string& dir) {
  namespace fs = std::filesystem;
  for (const char* top : {"/dev", "/sys", "/usr", "/bin", "/sbin"}) tree.Link(dir + top, top);
  tree.Dir(dir + "/run");
  std::error_code failed;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", failed)) {
    const std::string name = "/proc/" + entry.path().filename().string();
    std::string inside = dir;
    inside += name;
    // symlink_status does not follow links, so even a dangling link the test made is kept.
    if (!fs::exists(fs::symlink_status(tree(inside)))) tree.Link(inside, name);
  }
}

}  // namespace mavo::testing
