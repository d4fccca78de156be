/*
 * Enters a known directory before each set of checks, because the result of Absolute depends on
 * where the process stands.
 */
#include "sys/absolute_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testing/working_dir.h"

namespace mavo::sys {
namespace {

using testing::WorkingDir;

TEST(Absolute, JoinsRelativePathsToTheWorkingDirectory) {
  const WorkingDir there("/usr/share");
  // /usr/share is two levels deep, so the case with four ".." steps runs past the root and stays
  // there.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"box.chest", "/usr/share/box.chest"},
      {"./x/../box.chest", "/usr/share/box.chest"},
      {"../box.chest", "/usr/box.chest"},
      {"../../../../box.chest", "/box.chest"},
      {".", "/usr/share"},
      {"", "/usr/share"},
      {"a/", "/usr/share/a"},
      {"/tmp//x/./y/../box.chest", "/tmp/x/box.chest"},  // absolute: only cleaned
  };
  for (const auto& [in, want] : cases) {
    const text::Result<std::string> got = Absolute(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in;
  }
}

// The join gives "//box.chest" here, and cleaning brings it down to one slash.
TEST(Absolute, WorksFromTheRoot) {
  const WorkingDir there("/");
  EXPECT_EQ(Absolute("box.chest").value_or("failed"), "/box.chest");
  EXPECT_EQ(Absolute("..").value_or("failed"), "/");
}

}  // namespace
}  // namespace mavo::sys
