/*
 * Measures a chest's mounted filesystem and, when little is left, words a warning whose grow
 * command is sized from the chest file's own length.
 */
#include "cli/room_left.h"

#include <sys/stat.h>

#include <limits>
#include <optional>

#include "size/size.h"
#include "sys/free_space.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

constexpr std::int64_t kMB = std::int64_t{1} << 20;
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

}  // namespace

bool AlmostFull(std::int64_t free, std::int64_t size) {
  // The two limits meet at 160 MB: below that size the fixed 16 MB decides, above it the tenth.
  return free < kLittleRoom || free < size / 10;
}

std::string AlmostFullWarning(const std::string& path, std::int64_t length, std::int64_t free) {
  // Twice as large, in a size that reads plainly on the command line.
  const std::int64_t twice = length > kLargest / 2 ? length : 2 * length;
  // Rounds up to a whole MB: 200000000 bytes doubled is just over 381 MB, so 382 MB. Close to the
  // largest value it stays unrounded, as rounding up could overflow.
  const std::int64_t larger =
      twice % kMB == 0 || twice > kLargest - kMB ? twice : (twice / kMB + 1) * kMB;
  return text::ShownName(path) + " has room for only " + size::Write(free) +
         " more; once it is closed, this makes it larger: mavo-chest grow " +
         text::ShellWord(path) + " --size " + size::Word(larger);
}

std::optional<std::string> RoomWarning(const std::string& path, const std::string& mount,
                                       const sys::Prefix& prefix) {
  const std::optional<std::int64_t> free = sys::FreeSpace(prefix(mount));
  const std::optional<std::int64_t> size = sys::FileSystemSize(prefix(mount));
  struct stat st {};
  // Any one measurement missing means no warning, and both optionals must hold values before they
  // are read below.
  if (!free || !size || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!AlmostFull(*free, *size)) return std::nullopt;
  return AlmostFullWarning(path, st.st_size, *free);
}

}  // namespace mavo::cli
