#include "chest/fill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys/files.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/run_program.h"

namespace mavo::chest {
namespace {

// The tool filling a chest for itself.
sys::Owner Itself() { return testing::ItselfAs(::geteuid()); }

constexpr std::int64_t kMiB = 1048576;

// What the meter was told, one text a call: "writing 0", "flushing 3145728",
// "ended 3158073".
using Calls = std::vector<std::string>;

FillMeter Recorder(Calls& calls, std::int64_t size) {
  return [&calls, size](const FillProgress& p) {
    EXPECT_EQ(p.size, size);
    const char* stage = p.stage == FillProgress::Stage::kWriting    ? "writing "
                        : p.stage == FillProgress::Stage::kFlushing ? "flushing "
                                                                    : "ended ";
    calls.push_back(stage + std::to_string(p.on_disk));
  };
}

// What the meter is told after written bytes when the file system takes the
// write-out steps: nothing until two steps are full, then all but the last.
std::string WhileWriting(std::int64_t written) {
  const std::int64_t steps = written / kWritebackStep;
  return "writing " + std::to_string(steps < 2 ? 0 : (steps - 1) * kWritebackStep);
}

TEST(Fill, WritesExactlyTheSizeInPiecesOfAtMostOneMebibyte) {
  const testing::FixtureTree tree;
  const std::string path = tree("/work.chest");
  const std::int64_t size = 3 * kMiB + 12345;
  Calls calls;

  const Filled filled = fill(path, size, Itself(), sys::Interrupt(), Recorder(calls, size));

  ASSERT_FALSE(filled.error) << filled.error->message();
  EXPECT_TRUE(filled.created);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Every byte is really on disk: no holes.
  EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, size);
  // Too small for a whole write-out step: all of it goes with the flush.
  const Calls want = {"writing 0", "writing 0",  "writing 0",
                      "writing 0", "flushing 0", "ended " + std::to_string(size)};
  EXPECT_EQ(calls, want);
}

// The meter counts what has been written out to the device, a step at a
// time, with never more than two steps waiting in the page cache.
TEST(Fill, HandsTheFileToTheDeviceInStepsWhileItWrites) {
  const testing::FixtureTree tree;
  const std::int64_t size = 3 * kWritebackStep + 5 * kMiB;
  Calls calls;

  const Filled filled = fill(tree("/work.chest"), size, Itself(), sys::Interrupt(),
                             Recorder(calls, size), "/dev/zero");

  ASSERT_FALSE(filled.error) << filled.error->message();
  const std::int64_t pieces = size / kMiB;
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(pieces + 2));
  for (std::int64_t piece = 1; piece <= pieces; ++piece) {
    const std::int64_t written = piece * kMiB;
    EXPECT_EQ(calls[static_cast<std::size_t>(piece - 1)], WhileWriting(written)) << written;
  }
  EXPECT_EQ(calls[calls.size() - 2], "flushing " + std::to_string(2 * kWritebackStep));
  EXPECT_EQ(calls.back(), "ended " + std::to_string(size));
}

// A grown chest keeps every byte it had; the new ones come after them, from
// where the file ends whatever the descriptor read or wrote before, and the
// meter counts only them, a write-out step at a time from the old end on.
TEST(Fill, ExtendsAFileFromItsEndAndLeavesWhatWasThereAlone) {
  testing::FixtureTree tree;
  const std::string path = tree("/work.chest");
  const std::string before(5 * kMiB + 17, 'b');
  tree.File("/work.chest", before);
  const std::int64_t from = static_cast<std::int64_t>(before.size());
  const std::int64_t to = from + 2 * kWritebackStep + 3 * kMiB;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char head[4];
  ASSERT_EQ(::read(fd, head, sizeof head), 4);
  Calls calls;

  const text::Result<void> extended = Extend(fd, path, from, to, Itself(), sys::Interrupt(),
                                             Recorder(calls, to - from), "/dev/zero");
  ::close(fd);

  ASSERT_TRUE(extended) << extended.error().message();
  const std::string after = sys::ReadFile(path).value_or("");
  ASSERT_EQ(static_cast<std::int64_t>(after.size()), to);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.find_first_not_of('\0', before.size()), std::string::npos);
  const std::int64_t pieces = (to - from + kMiB - 1) / kMiB;
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(pieces + 2));
  EXPECT_EQ(calls[static_cast<std::size_t>(2 * kWritebackStep / kMiB - 1)],
            "writing " + std::to_string(kWritebackStep));
  EXPECT_EQ(calls[calls.size() - 2], "flushing " + std::to_string(kWritebackStep));
  EXPECT_EQ(calls.back(), "ended " + std::to_string(to - from));

  // Nothing to add: only the flush.
  Calls flushed;
  const int again = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(Extend(again, path, to, to, Itself(), sys::Interrupt(), Recorder(flushed, 0)));
  ::close(again);
  EXPECT_EQ(flushed, (Calls{"flushing 0", "ended 0"}));
  EXPECT_EQ(static_cast<std::int64_t>(sys::ReadFile(path).value_or("").size()), to);
}

// A directory of its own in the first of dirs with room for size bytes, and
// removed with what is in it when the test is over; no path when none has.
class RoomFor {
 public:
  RoomFor(std::int64_t size, const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
      struct statvfs vfs {};
      if (::statvfs(dir.c_str(), &vfs) != 0 || ::access(dir.c_str(), W_OK) != 0) continue;
      const auto free =
          static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
      // Leave the machine room to breathe beside the file.
      if (free < size + (std::int64_t{1} << 30)) continue;
      std::string tmpl = dir + "/mavo-fill-XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) continue;
      path_ = tmpl;
      return;
    }
  }
  RoomFor(const RoomFor&) = delete;
  RoomFor& operator=(const RoomFor&) = delete;
  ~RoomFor() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 3 GiB + 1 MiB lies past 2^31 bytes, the furthest a 32-bit file offset
// reaches: where offsets are 32 bits (armhf without large-file support) a
// 32-bit kernel stops the fill there with EFBIG, and looking the file up
// fails with EOVERFLOW on any kernel. Zeros stand in for the random bytes, and
// the file goes to memory rather than the disk when there is room for it there.
TEST(Fill, WritesExactlyASizeBeyondWhatA32BitOffsetReaches) {
  constexpr std::int64_t size = (std::int64_t{3} << 30) + kMiB;
  const RoomFor room(size, {"/dev/shm", std::filesystem::temp_directory_path().string()});
  if (room.path().empty()) GTEST_SKIP() << "no file system here has 4 GiB free for the fill";
  const std::string path = room.path() + "/large.chest";
  Calls calls;

  const Filled filled =
      fill(path, size, Itself(), sys::Interrupt(), Recorder(calls, size), "/dev/zero");

  ASSERT_FALSE(filled.error) << filled.error->message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_GE(static_cast<std::int64_t>(st.st_blocks) * 512, size);
  EXPECT_TRUE(sys::Exists(path)) << "the tool's own lookup misses a file of this size";
  // One call per mebibyte, the flush and the end: the counts went past 2^31
  // in steps of exactly one buffer and one write-out step.
  const std::int64_t pieces = size / kMiB;
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(pieces + 2));
  for (std::int64_t piece = 1; piece <= pieces; ++piece) {
    ASSERT_EQ(calls[static_cast<std::size_t>(piece - 1)], WhileWriting(piece * kMiB)) << piece;
  }
  EXPECT_EQ(calls[calls.size() - 2],
            "flushing " + std::to_string((size / kWritebackStep - 1) * kWritebackStep));
  EXPECT_EQ(calls.back(), "ended " + std::to_string(size));
}

TEST(Fill, WritesWhatAShortReadDeliveredAndNothingMore) {
  const testing::FixtureTree tree;
  const std::string source = tree("/source");
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += std::string(250, static_cast<char>('a' + i % 26));
  // The writer hands the bytes over in small pieces, so that reads come back
  // short. The fill opens the source once to see that it is there before it
  // reads it: a piece that finds that first reader gone (EPIPE, the signal
  // held off in this thread) waits for the next one.
  std::thread writer([&] {
    sigset_t broken_pipe;
    ::sigemptyset(&broken_pipe);
    ::sigaddset(&broken_pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
    int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
    for (std::size_t at = 0; at < sent.size(); at += 250) {
      while (::write(fd, sent.data() + at, 250) != 250) {
        ASSERT_EQ(errno, EPIPE);
        ::close(fd);
        fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  });

  const Filled filled = fill(tree("/work.chest"), static_cast<std::int64_t>(sent.size()), Itself(),
                             sys::Interrupt(), {}, source);
  writer.join();

  ASSERT_FALSE(filled.error) << filled.error->message();
  EXPECT_EQ(sys::ReadFile(tree("/work.chest")).value(), sent);
}

TEST(Fill, ReportsTheFileOperationThatFailed) {
  testing::FixtureTree tree;
  tree.File("/short", std::string(100, 'x'));
  tree.File("/taken.chest", "keep me");
  // The file is created where the name is, never where a link leads.
  tree.Link("/dangling.chest", tree("/nowhere"));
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
      {tree("/dangling.chest"), kRandomSource, "open " + tree("/dangling.chest") + ": file exists",
       false},
      {tree("/ended.chest"), tree("/short"), "read " + tree("/short") + ": unexpected end of file",
       true},
  };
  for (const Case& c : cases) {
    Calls calls;
    const Filled filled =
        fill(c.path, 200, Itself(), sys::Interrupt(), Recorder(calls, 200), c.source);
    ASSERT_TRUE(filled.error) << c.path;
    EXPECT_EQ(filled.error->message(), c.message);
    EXPECT_EQ(filled.created, c.created) << c.path;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "ended 0");
  }
  // The fill never removes anything: that is for whoever asked for it.
  EXPECT_EQ(sys::ReadFile(tree("/taken.chest")).value(), "keep me");
  EXPECT_FALSE(sys::Exists(tree("/no/such")));
  EXPECT_FALSE(sys::Exists(tree("/work.chest")));
  EXPECT_FALSE(sys::Exists(tree("/nowhere")));
}

// Fills path under a file size limit of 4 KiB, so that the first write comes
// back short and the next one fails with EFBIG; ends the process with 0 when
// the fill says so.
[[noreturn]] void FillBeyondTheLimit(const std::string& path) {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const Filled filled = fill(path, std::int64_t{3} * 1048576, Itself(), sys::Interrupt());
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

// A small ext4 file system on a loop device, mounted in a tree of its own,
// with half its blocks kept for root; unmounted again when it goes.
class ReservedFileSystem {
 public:
  ReservedFileSystem() {
    const std::string image = tree_("/disk.img");
    tree_.File("/disk.img", "");
    std::filesystem::resize_file(image, std::int64_t{16} * kMiB);
    const testing::ProgramResult made =
        testing::RunProgram({"/sbin/mkfs.ext4", "-q", "-F", "-m", "50", image});
    if (made.exit_code != 0) {
      ADD_FAILURE() << "mkfs.ext4: " << made.err;
      return;
    }
    loop_ = testing::AttachForReal(image);
    tree_.Dir("/mnt");
    ::chmod(tree_.dir().c_str(), 0755);
    mounted_ = !loop_.empty() && ::mount(loop_.c_str(), tree_("/mnt").c_str(), "ext4", 0, "") == 0;
    if (!mounted_) ADD_FAILURE() << "mount: " << std::strerror(errno);
  }
  ReservedFileSystem(const ReservedFileSystem&) = delete;
  ReservedFileSystem& operator=(const ReservedFileSystem&) = delete;
  ~ReservedFileSystem() {
    if (mounted_) ::umount(tree_("/mnt").c_str());
    if (!loop_.empty()) testing::DetachAllOf(tree_("/disk.img"));
  }

  [[nodiscard]] bool ready() const { return mounted_; }
  [[nodiscard]] std::string dir() const { return tree_("/mnt"); }
  // What the file system leaves a user, and root, in bytes.
  [[nodiscard]] std::int64_t ForUsers() const { return Free(false); }
  [[nodiscard]] std::int64_t ForRoot() const { return Free(true); }

 private:
  [[nodiscard]] std::int64_t Free(bool root) const {
    struct statvfs vfs {};
    if (::statvfs(dir().c_str(), &vfs) != 0) return 0;
    return static_cast<std::int64_t>((root ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize);
  }

  testing::FixtureTree tree_;
  std::string loop_;
  bool mounted_ = false;
};

// Root filling a chest for a user writes as the user would: the file
// system's reserve for root holds for it (and so does the user's quota),
// while root filling one for itself may use the reserve.
TEST(Fill, WritesForAUserWithinWhatTheFileSystemLeavesUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounts a file system and acts for another user";
  if (!sys::Exists("/sbin/mkfs.ext4")) GTEST_SKIP() << "needs mkfs.ext4";
  if (::access("/dev/loop-control", F_OK) != 0 || testing::RealLosetup().empty()) {
    GTEST_SKIP() << "needs loop devices and losetup";
  }
  const ReservedFileSystem disk;
  ASSERT_TRUE(disk.ready());
  ASSERT_EQ(::chown(disk.dir().c_str(), testing::kActedFor, testing::kActedFor), 0);
  // Beyond what users may have, well within what root may.
  const std::int64_t size = disk.ForUsers() + (disk.ForRoot() - disk.ForUsers()) / 2;
  ASSERT_GT(disk.ForRoot() - disk.ForUsers(), 2 * kMiB);
  {
    const std::string path = disk.dir() + "/user.chest";
    const Filled filled = fill(path, size, testing::ActingForAUser(), sys::Interrupt());
    ASSERT_TRUE(filled.error);
    EXPECT_EQ(filled.error->message(), "write " + path + ": no space left on device");
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
  const std::string path = disk.dir() + "/root.chest";
  const Filled filled = fill(path, size, Itself(), sys::Interrupt());
  EXPECT_FALSE(filled.error) << filled.error->message();
}

}  // namespace
}  // namespace mavo::chest
