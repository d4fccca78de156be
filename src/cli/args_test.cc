/*
 * Runs pathAnd over tables of argument lists and compares the path it returns, the values it
 * writes through the flag and switch tables, or the exact refusal text. The tables hold pointers
 * to locals of the test, and a start value such as "untouched" shows whether pathAnd wrote to a
 * place at all. Accepted paths are mostly absolute, which keeps them free of the working
 * directory; tests that accept a relative name first move to /tmp.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/working_dir.h"

namespace mavo::cli {
namespace {

// args must hold at least one word, because the failure messages read args.front(). The path is
// the cleaned one, and size is what the flag's place holds afterwards.
struct MakeCase {
  std::vector<std::string> args;
  std::string path;
  std::string size;
};

// Every way of writing the make command's size flag and its value; a flag
// that appears with no value still overwrites what its place held.
TEST(PathAnd, ReadsTheSizeFlagWhereverAndHoweverItIsWritten) {
  // The value is cut at the first "=", so "--size=1G=2" gives "1G=2". With "--size" as the last
  // word there is no next argument to take, so the value stays empty and is still stored. The
  // leading "" is passed over because the path is still empty when "/c/box" arrives.
  const std::vector<MakeCase> cases = {
      {{"/c/box", "--size", "2G"}, "/c/box", "2G"},
      {{"--size", "2G", "/c/box"}, "/c/box", "2G"},
      {{"--size=2G", "/c/box"}, "/c/box", "2G"},
      {{"-size", "2G", "/c/box"}, "/c/box", "2G"},
      {{"---size=2G", "/c/box"}, "/c/box", "2G"},
      {{"/c/box", "--size"}, "/c/box", ""},
      {{"/c/box", "--size="}, "/c/box", ""},
      {{"/c/box", "--size", "-2G"}, "/c/box", "-2G"},
      {{"/c/box", "--size", "1G", "--size", "2G"}, "/c/box", "2G"},
      {{"/c/box", "--size=1G=2"}, "/c/box", "1G=2"},
      {{"", "/c/box", "--size", "3G"}, "/c/box", "3G"},
      {{"//c/./x/../box/", "--size", "3G"}, "/c/box", "3G"},
  };
  for (const MakeCase& c : cases) {
    // Set afresh for each row, so an expected "" proves that the place was overwritten and not
    // merely left alone.
    std::string size = "untouched";
    const text::Result<std::string> path = pathAnd(c.args, {{"size", &size}});
    ASSERT_TRUE(path) << c.args.front() << ": " << path.error().message();
    EXPECT_EQ(*path, c.path);
    EXPECT_EQ(size, c.size) << c.args.front();
  }
}

// pathAnd writes only through the places of flags it meets, so whatever a caller puts there
// beforehand serves as the default.
TEST(PathAnd, LeavesAFlagThatDidNotAppearAsItWas) {
  std::string size = "before";
  ASSERT_TRUE(pathAnd({"/c/box"}, {{"size", &size}}));
  EXPECT_EQ(size, "before");
}

// The message is compared whole, so the quoting and escaping of the refused word count too.
struct Refusal {
  std::vector<std::string> args;
  bool make;  // with the size flag in the table
  std::string message;
};

TEST(PathAnd, RefusesWithTheMessageThatNamesTheFault) {
  // The first fault in argument order wins: "b\tc" is named before "--bad" is reached, while a
  // missing path is noticed only after the last word. In the first row "--size" takes "/c/box" as
  // its value, which leaves no path. A word of dashes alone strips to an empty name, which neither
  // table holds.
  const std::vector<Refusal> cases = {
      {{"--size", "/c/box"}, true, "name the chest's file"},
      {{}, true, "name the chest's file"},
      {{}, false, "name the chest's file"},
      {{"", ""}, false, "name the chest's file"},
      {{"/c/box", "--size", "2G"}, false, "I do not know the flag \"--size\""},
      {{"/c/box", "--force=yes"}, false, "I do not know the flag \"--force=yes\""},
      {{"/c/box", "--Size=2G"}, true, "I do not know the flag \"--Size=2G\""},
      {{"-", "/c/box"}, false, "I do not know the flag \"-\""},
      {{"---", "/c/box"}, false, "I do not know the flag \"---\""},
      {{"/c/box", "--", "--size=2G"}, true, "I do not know \"--size=2G\""},
      {{"--", "/c/box", "--"}, false, "I do not know \"--\""},
      {{"--", ""}, false, "name the chest's file"},
      {{"--", "-dash.chest", "--size", "128M"}, true, "I do not know \"--size\""},
      {{"-", "--", "/c/box"}, false, "I do not know the flag \"-\""},
      {{"a", "b"}, false, "I do not know \"b\""},
      {{"a", ""}, false, "I do not know \"\""},
      {{"a", "b\tc", "--bad"}, false, "I do not know \"b\\tc\""},
      {{"--bad", "a", "b"}, false, "I do not know the flag \"--bad\""},
  };
  for (const Refusal& c : cases) {
    std::string size;
    Flags flags;
    // Without this entry "--size" is unknown. It still takes "2G" as its value before the lookup
    // fails, yet the message quotes the flag itself.
    if (c.make) flags["size"] = &size;
    const text::Result<std::string> path = pathAnd(c.args, flags);
    ASSERT_FALSE(path) << *path;
    EXPECT_EQ(path.error().message(), c.message);
  }
}

// "--" ends the flags, in every command: what follows is a positional
// word, a name that begins with a dash included. A flag's value is still the
// word after it, even "--".
TEST(PathAnd, TakesEveryWordAfterADoubleDashAsPositional) {
  // Each row needs at least two words, since the label below reads args[1]. In the last row the
  // "--" is used up as the value of "--size", so it does not end the flags.
  const struct {
    std::vector<std::string> args;
    bool make;  // with the size flag in the table
    std::string path;
    std::string size;
  } cases[] = {
      {{"--size", "128M", "--", "-dash.chest"}, true, "/tmp/-dash.chest", "128M"},
      {{"--", "-dash.chest"}, false, "/tmp/-dash.chest", "untouched"},
      {{"--", "--size"}, false, "/tmp/--size", "untouched"},
      {{"--", "--"}, false, "/tmp/--", "untouched"},
      {{"/c/box", "--"}, false, "/c/box", "untouched"},
      {{"--size", "--", "/c/box"}, true, "/c/box", "--"},
  };
  // Must stand before the first call: relative names such as "-dash.chest" are joined to the
  // working directory.
  const testing::WorkingDir cwd("/tmp");
  for (const auto& c : cases) {
    std::string size = "untouched";
    Flags flags;
    if (c.make) flags["size"] = &size;
    const text::Result<std::string> path = pathAnd(c.args, flags);
    // The first word alone would not tell the rows apart, as three of them begin with "--".
    const std::string label = c.args.front() + " " + c.args[1];
    ASSERT_TRUE(path) << label << ": " << path.error().message();
    EXPECT_EQ(*path, c.path) << label;
    EXPECT_EQ(size, c.size) << label;
  }
}

// A switch takes no value: the word after it is the path, wherever it
// stands; given a value, it is refused as a flag the command does not know.
TEST(PathAnd, ReadsASwitchAloneAndLeavesTheNextWordItsOwn) {
  // A switch is set the moment it is met, so given can be true in a refused row: with
  // "--read-only" and then "b", the switch is stored before "b" is refused.
  const struct {
    std::vector<std::string> args;
    std::string path;  // "" when refused
    bool given;
    std::string refusal;
  } cases[] = {
      {{"/c/box", "--read-only"}, "/c/box", true, ""},
      {{"--read-only", "/c/box"}, "/c/box", true, ""},
      {{"-read-only", "/c/box"}, "/c/box", true, ""},
      {{"/c/box", "--read-only", "--read-only"}, "/c/box", true, ""},
      {{"/c/box"}, "/c/box", false, ""},
      {{"--read-only"}, "", true, "name the chest's file"},
      {{"/c/box", "--read-only=yes"}, "", false, "I do not know the flag \"--read-only=yes\""},
      {{"/c/box", "--read-only", "b"}, "", true, "I do not know \"b\""},
      {{"/c/box", "--readonly"}, "", false, "I do not know the flag \"--readonly\""},
      // After "--" it is a word like any other.
      {{"/c/box", "--", "--read-only"}, "", false, "I do not know \"--read-only\""},
  };
  for (const auto& c : cases) {
    bool given = false;
    // Switches are looked up by the whole word without its dashes. "read-only=yes" therefore
    // misses the switch table, is split as a flag, and is refused because the flag table is empty.
    const text::Result<std::string> path = pathAnd(c.args, {}, {{"read-only", &given}});
    EXPECT_EQ(given, c.given) << c.args.front();
    // An empty path marks a row that must be refused; refusal is compared only there.
    if (c.path.empty()) {
      ASSERT_FALSE(path) << c.args.front();
      EXPECT_EQ(path.error().message(), c.refusal);
    } else {
      ASSERT_TRUE(path) << c.args.front() << ": " << path.error().message();
      EXPECT_EQ(*path, c.path);
    }
  }
}

TEST(PathAnd, JoinsARelativePathToTheWorkingDirectory) {
  // Declared outside the block so that they can be checked after cwd is gone, and started as
  // failures so that only a real result passes.
  text::Result<std::string> plain = text::Fail("not run");
  text::Result<std::string> winding = text::Fail("not run");
  {
    const testing::WorkingDir cwd("/tmp");
    plain = pathAnd({"box.chest"}, {});
    winding = pathAnd({"./x/../box.chest"}, {});
  }
  ASSERT_TRUE(plain);
  ASSERT_TRUE(winding);
  EXPECT_EQ(*plain, "/tmp/box.chest");
  EXPECT_EQ(*winding, "/tmp/box.chest");
}

}  // namespace
}  // namespace mavo::cli
