/*
 * Checks that a secret's pipe gives back exactly its bytes, both through the descriptor and
 * through its /dev/fd name.
 */
#include "sys/secret_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sys/files.h"

namespace mavo::sys {
namespace {

// Returns only at the end of the file or on an error, so a write end left open would make it hang.
std::string ReadToEnd(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

TEST(SecretPipe, HoldsExactlyTheBytesThenEndsAndStaysWithTheTool) {
  // 65536 bytes, the usual capacity of a pipe.
  const std::string largest(std::size_t{64} * 1024, '\xff');
  // The explicit length 5 keeps the bytes from the NUL on.
  for (const std::string& bytes : {std::string("a\nb\0c", 5), largest}) {
    const text::Result<Fd> pipe = SecretPipe(bytes);
    ASSERT_TRUE(pipe) << pipe.error().message();
    EXPECT_EQ(::fcntl(pipe->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(ReadToEnd(pipe->get()), bytes);
  }
}

TEST(SecretPipe, ReadsAsAFileByItsDescriptorsName) {
  const text::Result<Fd> pipe = SecretPipe("correct horse");
  ASSERT_TRUE(pipe) << pipe.error().message();
  const text::Result<std::string> read = ReadFile("/dev/fd/" + std::to_string(pipe->get()));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "correct horse");
}

}  // namespace
}  // namespace mavo::sys
