// Discovery over a kernel built from the input: loop devices with their
// backing files, holders, device-mapper names and a mount table. Whatever
// the files hold, the walk lists every attached device once, in name order,
// with a clear device only where one is stacked, and Attached finds the
// first record of each listed chest that its name still leads to.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chest/discovery.h"
#include "fuzz/check.h"
#include "sys/files.h"
#include "testing/fixture_tree.h"
#include "text/path.h"

namespace {

using mavo::chest::Listed;
using mavo::fuzz::Require;

struct Loop {
  std::string name;
  bool attached = false;
  std::vector<std::string> holders;  // sorted, as the walk lists them
};

// Lays the kernel out under tree from the input, the way sysfs does: each
// device's directory under /sys/devices, a link to it in /sys/block.
std::vector<Loop> Lay(mavo::fuzz::Reader& in, mavo::testing::FixtureTree& tree) {
  std::vector<Loop> loops;
  std::set<std::string> names;
  const int count = in.Byte() % 6;
  for (int i = 0; i < count; ++i) {
    Loop loop;
    loop.name = "loop" + std::to_string(in.Byte() % 16);
    if (!names.insert(loop.name).second) continue;
    const std::string dir = "/sys/devices/virtual/block/" + loop.name;
    tree.Dir(dir);
    tree.Link("/sys/block/" + loop.name, "../devices/virtual/block/" + loop.name);
    const std::uint8_t shape = in.Byte();
    loop.attached = (shape & 1) != 0;
    if (loop.attached) tree.File(dir + "/loop/backing_file", in.Text());
    const int holders = ((shape >> 1) & 3) % 3;
    for (int h = 0; h < holders; ++h) {
      // Named as device-mapper devices are, so never like a loop device.
      const std::string holder = "dm-" + in.Name();
      if (std::find(loop.holders.begin(), loop.holders.end(), holder) != loop.holders.end()) {
        continue;
      }
      loop.holders.push_back(holder);
      tree.Dir("/sys/devices/virtual/block/" + loop.name + "/holders/" + holder);
      if ((shape >> (3 + h)) & 1) tree.File("/sys/block/" + holder + "/dm/name", in.Text());
    }
    std::sort(loop.holders.begin(), loop.holders.end());
    loops.push_back(std::move(loop));
  }
  if (!in.empty()) tree.File("/proc/self/mounts", in.Rest());
  std::sort(loops.begin(), loops.end(),
            [](const Loop& a, const Loop& b) { return a.name < b.name; });
  return loops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mavo::fuzz::Reader in(data, size);
  mavo::testing::FixtureTree tree;
  std::vector<Loop> loops = Lay(in, tree);
  std::erase_if(loops, [](const Loop& l) { return !l.attached; });

  const std::vector<mavo::chest::Opened> list = mavo::chest::Openings(tree.prefix());
  const std::vector<Listed> listing = mavo::chest::Listing(tree.prefix());
  Require(list.size() == loops.size(), "every attached loop device is listed once");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const mavo::chest::Opened& o = list[i];
    Require(o.Loop == "/dev/" + loops[i].name, "loop devices come in name order", o.Loop);
    const std::string clear = loops[i].holders.empty() ? "" : "/dev/" + loops[i].holders.front();
    Require(o.Clear == clear, "the clear device is the first holder", o.Clear);
    Require(o.Mount.empty() || !o.Clear.empty(), "only a clear device is mounted", o.Mount);

    // Attached finds the first record of a chest by its path, cleaned. A
    // removed file's record keeps its old name, which finds it only while no
    // file has that name: one that has it now is another file.
    if (!o.Path.starts_with('/') || mavo::text::CleanPath(o.Path) != o.Path) continue;
    const auto [found, ok] = mavo::chest::Attached(o.Path, tree.prefix());
    const bool named_now = mavo::sys::IdOf(o.Path).has_value();
    const auto first = std::find_if(listing.begin(), listing.end(), [&](const Listed& x) {
      return x.opened.Path == o.Path && !(x.removed && named_now);
    });
    if (first == listing.end()) {
      Require(!ok, "Attached finds no removed file by a name that another file has now", o.Path);
      continue;
    }
    Require(ok && found == first->opened, "Attached finds the first record of a listed chest",
            o.Path);
  }
  return 0;
}
