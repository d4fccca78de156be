/*
 * Tables of inputs and wanted results for the path functions, one table to a test. The checks are
 * EXPECT_EQ, so a wrong case is reported and the rest of its table still runs. The paths need not
 * exist, since the functions read only their text.
 */
#include "text/path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

namespace mavo::text {
namespace {

TEST(CleanPath, CleansLexically) {
  // In "/a/b/../../.." two ".." empty the stack and the third is dropped at the root; in "../../a"
  // both are kept, as a relative path has no root to stop at.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"/home//ann///box.chest", "/home/ann/box.chest"},
      {"/home/ann/", "/home/ann"},
      {"/home/ann/./box.chest/.", "/home/ann/box.chest"},
      {"/home/ann/x/../box.chest", "/home/ann/box.chest"},
      {"/home/ann/x/y/../../box.chest", "/home/ann/box.chest"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a/..b/.c", "/a/..b/.c"},  // names that merely start with points stay
      {"/a/...", "/a/..."},
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/..", "."},
      {"./x/../box.chest", "box.chest"},
      {"a//b/", "a/b"},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(LastElement, TakesTheNameAfterTheLastSlash) {
  // "/a//" loses both trailing slashes before its last slash is looked for, which is then the one
  // at index 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/dev/loop0", "loop0"},
      {"/sys/block/loop3/", "loop3"},
      {"/sys/block/loop0/holders/dm-0", "dm-0"},
      {"loop0", "loop0"},
      {"/", "/"},
      {"///", "/"},
      {"", "."},
      {"/a//", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LastElement(in), want) << in;
}

TEST(Join, PutsOneSlashBetween) {
  // An empty dir still gets the slash, so the result is rooted.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"/sys/block", "loop0", "/sys/block/loop0"},
      {"/sys/block/", "loop0", "/sys/block/loop0"},
      {"/", "sys", "/sys"},
      {"", "sys", "/sys"},
  };
  for (const auto& [dir, name, want] : cases) EXPECT_EQ(Join(dir, name), want) << dir;
}

TEST(Parent, TakesEverythingBeforeTheLastSlash) {
  // "/" is its own parent: its only slash is at index 0, as in "/box.chest".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/ann/box.chest", "/home/ann"},
      {"/box.chest", "/"},
      {"/", "/"},
      {"box.chest", "."},
      {"a/b", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Parent(in), want) << in;
}

}  // namespace
}  // namespace mavo::text
