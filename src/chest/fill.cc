#include "chest/fill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "sys/fd.h"
#include "sys/io.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

// Tells the meter that the fill is over on every way out of it.
class MeterEnd {
 public:
  MeterEnd(const FillMeter& meter, std::int64_t size) : meter_(meter), size_(size) {}
  MeterEnd(const MeterEnd&) = delete;
  MeterEnd& operator=(const MeterEnd&) = delete;
  ~MeterEnd() {
    if (meter_) meter_(-1, size_);
  }

 private:
  const FillMeter& meter_;
  std::int64_t size_;
};

// The errno of a failed flush, or 0.
int SyncFile(int fd) {
  return sys::RetryOnEintr([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

}  // namespace

Filled fill(const std::string& path, std::int64_t size, const FillMeter& meter,
            const std::string& source) {
  const MeterEnd meter_end(meter, size);
  Filled filled;
  // Declared before the chest file so that it is closed after it.
  const sys::Fd random(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!random.valid()) {
    filled.error = text::FileError("open", source, errno);
    return filled;
  }
  const sys::Fd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.valid()) {
    filled.error = text::FileError("open", path, errno);
    return filled;
  }
  filled.created = true;

  const auto buffer = std::make_unique_for_overwrite<char[]>(kFillBuffer);
  std::int64_t written = 0;
  while (written < size) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - written, kFillBuffer));
    const ssize_t got = sys::ReadSome(random.get(), buffer.get(), want);
    if (got < 0) {
      filled.error = text::FileError("read", source, errno);
      return filled;
    }
    // The kernel's random source never ends; anything else that does would
    // otherwise keep the fill waiting for bytes that never come.
    if (got == 0) {
      filled.error = text::Error("read " + source + ": unexpected end of file");
      return filled;
    }
    if (const int err = sys::WriteAll(file.get(), {buffer.get(), static_cast<std::size_t>(got)})) {
      filled.error = text::FileError("write", path, err);
      return filled;
    }
    written += got;
    if (meter) meter(written, size);
  }
  if (const int err = SyncFile(file.get())) filled.error = text::FileError("sync", path, err);
  return filled;
}

}  // namespace mavo::chest
