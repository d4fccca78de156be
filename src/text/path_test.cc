#include "text/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>

namespace mavo::text {
namespace {

TEST(CleanPath, CleansLexically) {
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

// Runs the test body in another working directory and goes back afterwards.
class InDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

TEST_F(InDirectory, AbsoluteJoinsRelativePathsToTheWorkingDirectory) {
  ASSERT_EQ(::chdir("/usr/share"), 0);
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
    const Result<std::string> got = Absolute(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in;
  }
}

TEST_F(InDirectory, AbsoluteWorksFromTheRoot) {
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(Absolute("box.chest").value_or("failed"), "/box.chest");
  EXPECT_EQ(Absolute("..").value_or("failed"), "/");
}

TEST(LastElement, TakesTheNameAfterTheLastSlash) {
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

}  // namespace
}  // namespace mavo::text
