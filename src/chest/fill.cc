#include "chest/fill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sys/fd.h"
#include "sys/interrupts.h"
#include "sys/io.h"
#include "sys/user_rights.h"
#include "text/path.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

// Keeps the meter told: how much has reached the storage device while the
// fill writes, when the final flush starts, and, on every way out of the
// fill, that it is over.
class Metered {
 public:
  Metered(const FillMeter& meter, std::int64_t size) : meter_(meter), size_(size) {}
  Metered(const Metered&) = delete;
  Metered& operator=(const Metered&) = delete;
  ~Metered() { Tell(FillProgress::Stage::kEnded); }

  void Tell(FillProgress::Stage stage) const {
    if (meter_) meter_(FillProgress{.stage = stage, .on_disk = on_disk, .size = size_});
  }

  std::int64_t on_disk = 0;

 private:
  const FillMeter& meter_;
  std::int64_t size_;
};

// Hands the file to the storage device one step at a time while it is
// written: each finished step is started on its way at once, and the step
// before it is waited for, so that no more than two steps sit in the page
// cache. A file system that cannot do this only loses the early start; the
// final fsync is the guarantee either way.
// The counts are of the bytes written from `base`, the first byte of the
// fill.
class Writeback {
 public:
  Writeback(int fd, std::int64_t base) : fd_(fd), base_(base) {}

  // Called with the count written so far; returns how much of it has been
  // written out to the device.
  std::int64_t Written(std::int64_t written) {
    if (!works_) return written;
    while (written - started_ >= kWritebackStep) {
      if (!Range(started_, kWritebackStep, SYNC_FILE_RANGE_WRITE)) return written;
      // The step before this one was started a whole step ago.
      if (started_ > done_ && !Range(done_, started_ - done_,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                         SYNC_FILE_RANGE_WAIT_AFTER)) {
        return written;
      }
      done_ = started_;
      started_ += kWritebackStep;
    }
    return done_;
  }

 private:
  bool Range(std::int64_t from, std::int64_t length, unsigned flags) {
    if (sys::RetryOnEintr([&] { return ::sync_file_range(fd_, base_ + from, length, flags); }) ==
        0) {
      return true;
    }
    works_ = false;
    return false;
  }

  int fd_;
  std::int64_t base_;
  bool works_ = true;
  std::int64_t started_ = 0;  // the first byte whose write-out has not been started
  std::int64_t done_ = 0;     // the first byte not yet known to be written out
};

// The errno of a failed flush, or 0. Once flushed, the file's pages are let
// go from the page cache: they would only crowd out what follows, and
// cryptsetup gives a new key slot no more than half of the memory it finds
// free (on a machine without swap), so a small board would give the chest a
// cheaper slot than it could.
int SyncFile(int fd) {
  if (sys::RetryOnEintr([&] { return ::fsync(fd); }) != 0) return errno;
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return 0;
}

}  // namespace

text::Result<CreatedChest> CreateChest(const std::string& path, const sys::Owner& owner) {
  // Made as the user the chest is for, so that it is theirs, and only where
  // they may make files.
  const sys::UserRights rights(owner);
  if (auto taken = rights.Taken(); !taken) return text::Fail(taken.error());
  CreatedChest made;
  made.directory = sys::Fd(::open(text::Parent(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!made.directory.valid()) return text::Fail(text::FileError("open", path, errno));
  made.name = text::LastElement(path);
  // No link is followed: the file made here is the one every later step
  // works on, whatever becomes of the name meanwhile.
  made.file =
      sys::Fd(::openat(made.directory.get(), made.name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!made.file.valid()) return text::Fail(text::FileError("open", path, errno));
  return made;
}

text::Result<void> fill(int file, const std::string& path, std::int64_t size,
                        const sys::Owner& owner, const sys::Interrupt& interrupt,
                        const FillMeter& meter, const std::string& source) {
  return Extend(file, path, 0, size, owner, interrupt, meter, source);
}

text::Result<void> Extend(int file, const std::string& path, std::int64_t from, std::int64_t to,
                          const sys::Owner& owner, const sys::Interrupt& interrupt,
                          const FillMeter& meter, const std::string& source) {
  const std::int64_t size = to - from;
  Metered metered(meter, size);
  // Written with the rights of the user the chest is for: the file system's
  // reserve for root and the user's quota hold as for the user's own writes,
  // and root acting for itself keeps its own.
  const sys::UserRights rights(owner);
  if (auto taken = rights.Taken(); !taken) return text::Fail(taken.error());
  const sys::Fd random(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!random.valid()) return text::Fail(text::FileError("open", source, errno));

  // The writes go on from the file's end as it is, whatever was read or
  // written through the descriptor before.
  if (::lseek(file, from, SEEK_SET) != from)
    return text::Fail(text::FileError("seek", path, errno));
  const auto buffer = std::make_unique_for_overwrite<char[]>(kFillBuffer);
  Writeback writeback(file, from);
  std::int64_t written = 0;
  while (written < size) {
    // An interrupt stops the fill between two pieces; the caller undoes it.
    if (interrupt.Came()) return text::Fail("interrupted");
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - written, kFillBuffer));
    const ssize_t got = sys::ReadSome(random.get(), buffer.get(), want);
    if (got < 0) return text::Fail(text::FileError("read", source, errno));
    // The kernel's random source never ends; anything else that does would
    // otherwise keep the fill waiting for bytes that never come.
    if (got == 0) return text::Fail("read " + source + ": unexpected end of file");
    if (const int err = sys::WriteAll(file, {buffer.get(), static_cast<std::size_t>(got)})) {
      return text::Fail(text::FileError("write", path, err));
    }
    written += got;
    metered.on_disk = writeback.Written(written);
    metered.Tell(FillProgress::Stage::kWriting);
  }
  metered.Tell(FillProgress::Stage::kFlushing);
  if (const int err = SyncFile(file)) return text::Fail(text::FileError("sync", path, err));
  // cppcheck-suppress unreadVariable ; read by ~Metered, which tells the meter the end
  metered.on_disk = size;
  return {};
}

Filled fill(const std::string& path, std::int64_t size, const sys::Owner& owner,
            const sys::Interrupt& interrupt, const FillMeter& meter, const std::string& source) {
  Filled filled;
  // The source is looked at first, so that a missing one creates nothing.
  if (const sys::Fd random(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
      !random.valid()) {
    filled.error = text::FileError("open", source, errno);
    const Metered ended(meter, size);  // tells the meter the fill is over
    return filled;
  }
  text::Result<CreatedChest> file = CreateChest(path, owner);
  if (!file) {
    filled.error = std::move(file.error());
    const Metered ended(meter, size);  // tells the meter the fill is over
    return filled;
  }
  filled.created = true;
  if (text::Result<void> done = fill(file->file.get(), path, size, owner, interrupt, meter, source);
      !done) {
    filled.error = std::move(done.error());
  }
  return filled;
}

}  // namespace mavo::chest
