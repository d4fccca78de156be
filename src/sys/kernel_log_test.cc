#include "sys/kernel_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fixture_tree.h"

namespace mavo::sys {
namespace {

TEST(KernelMessage, TakesTheMessageOfARecordWithTheKernelsEscapesUndone) {
  const struct {
    std::string line;
    std::optional<std::string> message;
  } cases[] = {
      {"4,552,50403233,-;BTRFS warning (device dm-0): checksum error",
       "BTRFS warning (device dm-0): checksum error"},
      // Bytes that do not print plainly, a backslash among them, come as
      // \xHH: a file's name in UTF-8 is written so.
      {"4,553,1,-;(path: gr\\xc3\\xbcne T\\xc3\\xbcr)", "(path: grüne Tür)"},
      {"4,554,1,-;a\\x5cb\\x0ac", "a\\b\nc"},
      // What only looks like an escape stays as it is.
      {"6,1,1,-;\\x4 and \\xzz and \\", "\\x4 and \\xzz and \\"},
      {"6,1,1,c;continued; with a semicolon", "continued; with a semicolon"},
      {"6,1,1,-;", ""},
      // The lines of KEY=value after a record, and anything else.
      {" SUBSYSTEM=block", std::nullopt},
      {" DEVICE=b253:0", std::nullopt},
      {"no record here", std::nullopt},
      {"6 1;not a prefix", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KernelMessage(c.line), c.message) << c.line;
}

// A fixture file stands in for /dev/kmsg: what was there before the log is
// taken from now is passed over, what comes after is read, however the
// reads cut it.
TEST(KernelLog, GivesOnlyTheMessagesLoggedSinceItWasTaken) {
  testing::FixtureTree tree;
  tree.File("/dev/kmsg", "6,1,1,-;before\n 6,1,1,-;BTRFS warning (device dm-0): old\n");
  KernelLog log = KernelLog::FromNow(tree.prefix());
  std::ofstream kmsg(tree("/dev/kmsg"), std::ios::app);
  kmsg << "6,2,2,-;first\n SUBSYSTEM=block\n";
  // A record longer than one read of the log.
  const std::string long_message(40000, 'x');
  kmsg << "4,3,3,-;" << long_message << "\n4,4,4,-;last\n";
  kmsg.close();
  EXPECT_EQ(log.Since(), (std::vector<std::string>{"first", long_message, "last"}));
  EXPECT_EQ(log.Since(), std::vector<std::string>{});
}

TEST(KernelLog, GivesNothingWhenThereIsNoLogToRead) {
  testing::FixtureTree tree;
  KernelLog log = KernelLog::FromNow(tree.prefix());
  tree.File("/dev/kmsg", "6,1,1,-;logged after a look that found no log\n");
  EXPECT_EQ(log.Since(), std::vector<std::string>{});
}

}  // namespace
}  // namespace mavo::sys
