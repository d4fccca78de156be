#include "chest/fill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys/files.h"
#include "testing/fixture_tree.h"

namespace mavo::chest {
namespace {

using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

FillMeter Recorder(Calls& calls) {
  return [&calls](std::int64_t written, std::int64_t size) { calls.emplace_back(written, size); };
}

TEST(Fill, WritesExactlyTheSizeInPiecesOfAtMostOneMebibyte) {
  const testing::FixtureTree tree;
  const std::string path = tree("/work.chest");
  const std::int64_t size = 3 * 1048576 + 12345;
  Calls calls;

  const Filled filled = fill(path, size, Recorder(calls));

  ASSERT_FALSE(filled.error) << filled.error->message();
  EXPECT_TRUE(filled.created);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Every byte is really on disk: no holes.
  EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, size);
  const Calls want = {
      {1048576, size}, {2 * 1048576, size}, {3 * 1048576, size}, {size, size}, {-1, size}};
  EXPECT_EQ(calls, want);
}

TEST(Fill, WritesWhatAShortReadDeliveredAndNothingMore) {
  const testing::FixtureTree tree;
  const std::string source = tree("/source");
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += std::string(250, static_cast<char>('a' + i % 26));
  // The writer hands the bytes over in small pieces, so that reads come back
  // short.
  std::thread writer([&] {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t at = 0; at < sent.size(); at += 250) {
      ASSERT_EQ(::write(fd, sent.data() + at, 250), 250);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  });

  const Filled filled =
      fill(tree("/work.chest"), static_cast<std::int64_t>(sent.size()), {}, source);
  writer.join();

  ASSERT_FALSE(filled.error) << filled.error->message();
  EXPECT_EQ(sys::ReadFile(tree("/work.chest")).value(), sent);
}

TEST(Fill, ReportsTheFileOperationThatFailed) {
  testing::FixtureTree tree;
  tree.File("/short", std::string(100, 'x'));
  tree.File("/taken.chest", "keep me");
  struct Case {
    std::string path;
    std::string source;
    std::string message;
    bool created;
  };
  const std::vector<Case> cases = {
      {tree("/no/such/dir/work.chest"), kRandomSource,
       "open " + tree("/no/such/dir/work.chest") + ": no such file or directory", false},
      {tree("/work.chest"), tree("/no-source"),
       "open " + tree("/no-source") + ": no such file or directory", false},
      {tree("/taken.chest"), kRandomSource, "open " + tree("/taken.chest") + ": file exists",
       false},
      {tree("/ended.chest"), tree("/short"), "read " + tree("/short") + ": unexpected end of file",
       true},
  };
  for (const Case& c : cases) {
    Calls calls;
    const Filled filled = fill(c.path, 200, Recorder(calls), c.source);
    ASSERT_TRUE(filled.error) << c.path;
    EXPECT_EQ(filled.error->message(), c.message);
    EXPECT_EQ(filled.created, c.created) << c.path;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::int64_t{-1}, std::int64_t{200}));
  }
  // The fill never removes anything: that is for whoever asked for it.
  EXPECT_EQ(sys::ReadFile(tree("/taken.chest")).value(), "keep me");
  EXPECT_FALSE(sys::Exists(tree("/no/such")));
  EXPECT_FALSE(sys::Exists(tree("/work.chest")));
}

// Fills path under a file size limit of 4 KiB, so that the first write comes
// back short and the next one fails with EFBIG; ends the process with 0 when
// the fill says so.
[[noreturn]] void FillBeyondTheLimit(const std::string& path) {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const Filled filled = fill(path, std::int64_t{3} * 1048576);
  const bool ok = filled.error && filled.created &&
                  filled.error->message() == "write " + path + ": file too large";
  std::_Exit(ok ? 0 : 1);
}

TEST(Fill, ReportsAWriteThatTheFileSystemRefuses) {
  const testing::FixtureTree tree;
  const std::string path = tree("/work.chest");
  // The limit is set in a child so that the test process keeps its own.
  EXPECT_EXIT(FillBeyondTheLimit(path), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(sys::ReadFile(path).value().size(), 4096u);
}

}  // namespace
}  // namespace mavo::chest
