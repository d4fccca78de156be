/*
 * Checks the lower-cased system sentences, the messages FileError builds from them, and how Error
 * and Result carry those messages upward. The wrapping test starts from a FileError, so its
 * expected strings depend on SystemText too. The sentences are spelled out in full, so a C library
 * with other wording can fail them.
 */
#include "text/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "text/error.h"

namespace mavo::text {
namespace {

TEST(SystemText, LowerCasesTheFirstLetter) {
  EXPECT_EQ(SystemText(ENOENT), "no such file or directory");
  EXPECT_EQ(SystemText(EROFS), "read-only file system");
  EXPECT_EQ(SystemText(EPERM), "operation not permitted");
  EXPECT_EQ(SystemText(EACCES), "permission denied");
  EXPECT_EQ(SystemText(ENXIO), "no such device or address");  // "No such device or address"
}

TEST(FileError, NamesTheOperationAndThePath) {
  EXPECT_EQ(FileError("open", "/x/y.chest", ENOENT).message(),
            "open /x/y.chest: no such file or directory");
  EXPECT_EQ(FileError("mkdir", "/run/media/ann", EROFS).message(),
            "mkdir /run/media/ann: read-only file system");
  // The error number is no cause: a FileError begins a chain, so its cause is null.
  EXPECT_EQ(FileError("chown", "/tmp/mavo-chest-123", EPERM).cause(), nullptr);
}

TEST(Error, WrapKeepsTheMessageAndTheCause) {
  const Error inner = FileError("open", "/dev/tty", ENXIO);
  const Error middle = Error::Wrap("passphrase: ", inner);
  // Wrap puts its prefix before the whole message so far, so outer reads from the outermost step
  // down to the system's words.
  const Error outer = Error::Wrap("cannot open the chest: ", middle);

  EXPECT_EQ(outer.message(),
            "cannot open the chest: passphrase: open /dev/tty: no such device or address");
  // ASSERT rather than EXPECT, since the next line dereferences the cause.
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "passphrase: open /dev/tty: no such device or address");
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), inner.message());
  // Two links below outer the chain ends at inner, which wraps nothing.
  EXPECT_EQ(outer.cause()->cause()->cause(), nullptr);
}

TEST(Error, CopiesShareTheCause) {
  const Error wrapped = Error::Wrap("a: ", Error("b"));
  const Error copy = wrapped;  // NOLINT(performance-unnecessary-copy-initialization)
  ASSERT_NE(copy.cause(), nullptr);
  EXPECT_EQ(copy.cause()->message(), "b");
}

TEST(Fail, GivesAnUnexpectedResult) {
  const Result<int> failed = Fail("no size");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "no size");
  EXPECT_EQ(failed.error().cause(), nullptr);

  // Fail also takes a ready Error, and its cause must survive inside the Result.
  const Result<int> passed_on = Fail(Error::Wrap("make: ", Error("no size")));
  ASSERT_FALSE(passed_on.has_value());
  EXPECT_EQ(passed_on.error().message(), "make: no size");
  ASSERT_NE(passed_on.error().cause(), nullptr);
}

}  // namespace
}  // namespace mavo::text
