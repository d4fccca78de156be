/*
 * Feeds literal tables and fields to the parsing functions, without reading the real mount table.
 * The tables mix well-formed lines with blank and one-field ones, which must yield no mount point.
 */
#include "sys/mount_table.h"

#include <gtest/gtest.h>

namespace mavo::sys {
namespace {

// An escape takes exactly three digits: \1010 is \101 (65, "A") followed by a plain "0". Values
// above 255 keep their low byte, so \400 (256) becomes a NUL, built by count because a string made
// from a literal would stop there. After a backslash that starts no escape, a later escape is
// still undone.
TEST(UnescapeMount, UndoesThreeDigitOctalEscapesOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"/mnt/plain", "/mnt/plain"},
      {"/mnt/a\\040b\\134c", "/mnt/a b\\c"},
      {"\\011\\012", "\t\n"},
      {"\\777", "\xff"},
      {"\\400", std::string(1, '\0')},
      {"\\1010", "A0"},
      {"/mnt/x\\09", "/mnt/x\\09"},  // 9 is no octal digit
      {"/mnt/x\\04", "/mnt/x\\04"},  // too short
      {"/mnt/x\\0", "/mnt/x\\0"},
      {"\\", "\\"},
      {"\\\\040", "\\ "},  // the first backslash has no digits after it
      {"\\08a\\040", "\\08a "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unescapeMount(c.in), c.out) << c.in;
}

// The last line has no newline and must still be listed.
TEST(MountPoints, ListsTheSecondFieldOfEveryLineUnescaped) {
  const std::string table =
      "/dev/mapper/mavo-loop0 /run/media/ann/mavo btrfs rw,nosuid,nodev 0 0\n"
      "\n"
      "lonely\n"
      "/dev/sda1 /mnt/with\\040blank ext4 rw 0 0\n"
      "/dev/sda2 /last ext4 rw 0 0";
  EXPECT_EQ(MountPoints(table),
            (std::vector<std::string>{"/run/media/ann/mavo", "/mnt/with blank", "/last"}));
  EXPECT_TRUE(MountPoints("").empty());
}

TEST(MountOf, FindsADeviceByTheNameItWasMountedFrom) {
  const std::string table =
      "proc /proc proc rw 0 0\n"
      "/dev/mapper/mavo-loop0 /run/media/ann/my\\040books btrfs rw 0 0\n"
      "/dev/dm-3\n";
  // The first name is not in the table, so the match has to come from the second.
  const std::vector<std::string> clear = {"/dev/dm-0", "/dev/mapper/mavo-loop0"};
  EXPECT_EQ(MountOf(table, clear), "/run/media/ann/my books");
  EXPECT_EQ(MountOf(table, {"/dev/dm-0"}), "");
  EXPECT_EQ(MountOf(table, {"/dev/dm-3"}), "") << "a line without a mount point";
  EXPECT_EQ(MountOf("", clear), "");
}

}  // namespace
}  // namespace mavo::sys
