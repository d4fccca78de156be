/*
 * Turns statvfs block counts into bytes: look-ups by path and by descriptor share one conversion,
 * and Count picks the figure. A failed call gives nothing, not 0, which would mean a full file
 * system.
 */
#include "sys/free_space.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

namespace mavo::sys {

namespace {

enum class Count { kFree, kFreeToRoot, kAll };

std::optional<std::int64_t> Bytes(const struct statvfs& fs, Count count) {
  const unsigned long long blocks = count == Count::kAll          ? fs.f_blocks
                                    : count == Count::kFreeToRoot ? fs.f_bfree
                                                                  : fs.f_bavail;
  // The block counts are in units of f_frsize, not f_bsize; at least 1, so that the division below
  // never divides by zero.
  const unsigned long long unit = std::max<unsigned long long>(fs.f_frsize, 1);
  const auto most = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  // Compared by division, since the product itself could wrap: with a unit of 4096, 2^51 blocks or
  // more give the maximum.
  if (blocks > most / unit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * unit);
}

std::optional<std::int64_t> Bytes(const std::string& path, Count count) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  return Bytes(fs, count);
}

Count FreeFor(RoomFor whom) { return whom == RoomFor::kRoot ? Count::kFreeToRoot : Count::kFree; }

}  // namespace

std::optional<std::int64_t> FreeSpace(const std::string& path, RoomFor whom) {
  return Bytes(path, FreeFor(whom));
}

std::optional<std::int64_t> FreeSpaceOf(int fd, RoomFor whom) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return std::nullopt;
  return Bytes(fs, FreeFor(whom));
}

std::optional<std::int64_t> FileSystemSize(const std::string& path) {
  return Bytes(path, Count::kAll);
}

}  // namespace mavo::sys
