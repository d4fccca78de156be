#include "chest/writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "sys/fd.h"
#include "sys/user_rights.h"

namespace mavo::chest {

text::Result<Writable> WritableOf(int held, const sys::Owner& owner) {
  struct statvfs fs {};
  if (::fstatvfs(held, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
    return Writable::kNotTheFileSystem;
  }
  struct stat st {};
  if (::fstat(held, &st) == 0 && (st.st_mode & 0222) == 0) return Writable::kNotTheFile;
  // Asked of the very file held, with the rights the kernel checks for the
  // user (AT_EACCESS: the effective and file-system ids, not the real ones).
  const std::string again = sys::ThroughDescriptor(held);
  const text::Result<int> asked = sys::WithRightsOf(owner, [&]() -> text::Result<int> {
    return ::faccessat(AT_FDCWD, again.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  });
  if (!asked) return text::Fail(asked.error());
  switch (*asked) {
    case EROFS:
      return Writable::kNotTheFileSystem;
    case EACCES:
    case EPERM:
      return Writable::kNotTheFile;
    default:
      // Anything else (a file system that cannot say) leaves the write to be
      // tried, and refused, where it happens.
      return Writable::kYes;
  }
}

keepers::Access AccessFor(bool read_only_asked, Writable writable) {
  return read_only_asked || writable != Writable::kYes ? keepers::Access::kReadOnly
                                                       : keepers::Access::kReadWrite;
}

std::string ReadOnlyBecause(const std::string& path, Writable writable) {
  switch (writable) {
    case Writable::kNotTheFile:
      return path +
             " may be read but not written, so it opens read-only: nothing in it can change.";
    case Writable::kNotTheFileSystem:
      return path +
             " lies on a read-only file system, so it opens read-only: nothing in it can change.";
    case Writable::kYes:
      break;
  }
  return "";
}

}  // namespace mavo::chest
