#include "chest/chest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "sys/io.h"
#include "sys/user_rights.h"
#include "text/system_error.h"

namespace mavo::chest {
namespace {

text::Result<sys::Fd> Hold(const std::string& path) {
  // Looked up without being opened: whatever is there is asked nothing.
  sys::Fd held(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!held.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return text::Fail("there is no chest at " + path);
    return text::Fail(text::FileError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return text::Fail(text::FileError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return text::Fail(path + " is not a chest: a chest is a regular file");
  }
  return held;
}

text::Result<sys::Fd> Use(sys::Fd held, const std::string& path, ChestUse use) {
  if (use == ChestUse::kHold) return held;
  // Opened again through the descriptor, not the name, which may lead
  // elsewhere by now; the kernel checks the user's rights to the very file.
  const int mode = use == ChestUse::kRead ? O_RDONLY : O_RDWR;
  sys::Fd file = sys::Reopen(held.get(), mode | O_NOCTTY);
  if (!file.valid()) return text::Fail(text::FileError("open", path, errno));
  return file;
}

// Both LUKS versions begin with the magic and keep the volume's UUID, 40
// bytes padded with NULs, at byte 168.
LuksHeader HeaderIn(int readable) {
  constexpr std::string_view kMagic("LUKS\xba\xbe", 6);
  constexpr std::size_t kUuidAt = 168;
  constexpr std::size_t kUuidSize = 40;
  std::array<char, kUuidAt + kUuidSize> head{};
  const ssize_t got =
      sys::RetryOnEintr([&] { return ::pread(readable, head.data(), head.size(), 0); });
  if (got < 0) return {};
  const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
  LuksHeader header;
  header.read = true;
  header.luks = bytes.starts_with(kMagic);
  if (header.luks && bytes.size() == head.size()) {
    const std::string_view uuid = bytes.substr(kUuidAt, kUuidSize);
    header.uuid = std::string(uuid.substr(0, uuid.find('\0')));
  }
  return header;
}

}  // namespace

LuksHeader ReadLuksHeader(const std::string& path, const sys::Owner& owner) {
  // Read as the owner: root reads nothing for a user that the user may not.
  // Never waits: a FIFO or a device has no header to give.
  const text::Result<sys::Fd> read = sys::WithRightsOf(owner, [&]() -> text::Result<sys::Fd> {
    return sys::Fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  });
  if (!read || !read->valid()) return {};
  return HeaderIn(read->get());
}

LuksHeader ReadLuksHeader(int file) {
  // A descriptor that is only held is read through a reading one of the
  // same file.
  if ((::fcntl(file, F_GETFL) & O_PATH) == 0) return HeaderIn(file);
  const sys::Fd read = sys::Reopen(file, O_RDONLY | O_NOCTTY);
  if (!read.valid()) return {};
  return HeaderIn(read.get());
}

text::Result<LuksHeader> ChestHeader(const std::string& path, int file) {
  LuksHeader header = ReadLuksHeader(file);
  if (header.NoChest()) return text::Fail(path + " is not a chest: it holds no LUKS header");
  return header;
}

ChestUse UseFor(const sys::Owner& owner, keepers::Access access) {
  if (!owner.ActsForAUser()) return ChestUse::kHold;
  return access == keepers::Access::kReadOnly ? ChestUse::kRead : ChestUse::kReadWrite;
}

text::Result<sys::Fd> OpenChestFile(const std::string& path, ChestUse use,
                                    const sys::Owner& owner) {
  return sys::WithRightsOf(owner, [&]() -> text::Result<sys::Fd> {
    text::Result<sys::Fd> held = Hold(path);
    if (!held) return held;
    return Use(std::move(*held), path, use);
  });
}

text::Result<sys::Fd> UseChestFile(sys::Fd held, const std::string& path, ChestUse use,
                                   const sys::Owner& owner) {
  return sys::WithRightsOf(owner, [&] { return Use(std::move(held), path, use); });
}

}  // namespace mavo::chest
