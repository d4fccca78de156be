#include "sys/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "sys/fd.h"

namespace mavo::sys {
namespace {

// The parts arrive whole and in their order, an empty one among them and
// one larger than a pipe holds, however many calls the descriptor takes.
TEST(Written, WritesEveryPartInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  const std::string large(200000, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  const text::Result<void> written = Written(write_end.get(), {"the key of a:\n", "", large, "\n"});
  write_end.Reset();
  reader.join();
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(got, "the key of a:\n" + large + "\n");
}

TEST(Written, NamesTheStreamAndKeepsTheErrorNumber) {
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  const text::Result<void> written = Written(full.get(), {"a line\n"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "write descriptor " + std::to_string(full.get()) + ": no space left on device");
  EXPECT_EQ(written.error().number(), ENOSPC);
  // Only standard output's failures end a command.
  EXPECT_FALSE(OutputFailure());
}

}  // namespace
}  // namespace mavo::sys
