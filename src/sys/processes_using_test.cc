#include "sys/processes_using.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

// A /proc of five processes and a mount point /mnt/vault: one works in it,
// one has a file in it open, one has one mapped, one has only a file beside
// it (/mnt/vault2) open, and one's directory names no process.
TEST(ProcessesUsing, NamesEachProcessThatKeepsTheMountBusyOnceAndSaysHow) {
  testing::FixtureTree tree;
  const auto process = [&](const std::string& pid, const std::string& comm,
                           const std::string& cwd) {
    tree.File("/proc/" + pid + "/comm", comm + "\n");
    tree.Dir("/proc/" + pid + "/fd");
    tree.File("/proc/" + pid + "/maps", "");
    tree.Link("/proc/" + pid + "/cwd", cwd);
    tree.Link("/proc/" + pid + "/root", "/");
  };
  process("812", "bash", "/mnt/vault/books");
  process("840", "less", "/home/ann");
  tree.Link("/proc/840/fd/3", "/mnt/vault/ledger.txt");
  process("77", "mavo", "/home/ann");
  tree.File("/proc/77/maps",
            "7f00-7f10 r--p 00000000 00:2a 258 /usr/lib/libc.so.6\n"
            "7f10-7f20 r--s 00000000 00:31 259 /mnt/vault/my index.db\n");
  process("901", "cat", "/home/ann");
  tree.Link("/proc/901/fd/0", "/mnt/vault2/other");
  tree.Dir("/proc/self");
  tree.Dir("/proc/sys");

  const std::vector<UsingProcess> found = ProcessesUsing("/mnt/vault", tree.prefix());

  ASSERT_EQ(found.size(), 3U);
  EXPECT_EQ(Described(found),
            "mavo (pid 77) has a file in it mapped, bash (pid 812) works in it, "
            "less (pid 840) has a file in it open");
}

}  // namespace
}  // namespace mavo::sys
