#include "keepers/superuser.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "sys/directories.h"
#include "sys/files.h"
#include "sys/io.h"
#include "sys/temp_dir.h"
#include "text/path.h"
#include "text/split.h"
#include "text/system_error.h"
#include "text/white_space.h"

namespace mavo::keepers {

std::string mappingFor(std::string_view loop) { return "mavo-" + text::LastElement(loop); }

text::Result<std::string> userName(std::int32_t uid, const sys::Root& root) {
  auto passwd = sys::ReadFile(root("/etc/passwd"));
  if (!passwd) return text::Fail(passwd.error());
  const std::string wanted = std::to_string(uid);
  for (const std::string_view line : text::Split(*passwd, '\n')) {
    const std::vector<std::string_view> fields = text::Split(line, ':');
    if (fields.size() >= 3 && fields[2] == wanted) return std::string(fields[0]);
  }
  return text::Fail("no name for uid " + wanted);
}

text::Result<std::string> superuser::Attach(const std::string& file) {
  Ran ran = r.Run(std::nullopt, "losetup", {"--find", "--show", file});
  if (ran.error) return text::Fail(*ran.error);
  return std::string(text::Trim(ran.output));
}

text::Result<std::string> superuser::Unlock(const std::string& loop, std::string_view passphrase) {
  const std::string mapping = mappingFor(loop);
  // "-" makes cryptsetup read the key from its standard input, so the
  // passphrase never shows on a command line.
  Ran ran = r.Run(passphrase, "cryptsetup", {"open", "--key-file", "-", loop, mapping});
  if (ran.error) return text::Fail(*ran.error);
  return "/dev/mapper/" + mapping;
}

text::Result<void> superuser::Format(const std::string& clear, std::int32_t owner) {
  if (auto made = Outcome(r.Run(std::nullopt, "mkfs.btrfs", {"-L", "mavo", "-f", clear})); !made) {
    return made;
  }
  // Mounted for a moment on a directory of its own, so that the new
  // filesystem's top directory can be handed to the owner.
  auto dir = sys::TempDir::Create("mavo-chest-");
  if (!dir) return text::Fail(dir.error());
  if (auto mounted = Outcome(r.Run(std::nullopt, "mount", {clear, dir->path()})); !mounted) {
    return mounted;
  }
  std::optional<text::Error> chowned;
  if (sys::RetryOnEintr([&] {
        return ::chown(dir->path().c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(-1));
      }) != 0) {
    chowned = text::FileError("chown", dir->path(), errno);
  }
  const Ran unmounted = r.Run(std::nullopt, "umount", {dir->path()});
  // The directory itself goes when `dir` does, after the unmount above.
  if (chowned) return text::Fail(*chowned);
  return Outcome(unmounted);
}

text::Result<std::string> superuser::Mount(const std::string& clear, std::int32_t owner) {
  std::string name = std::to_string(owner);
  if (auto known = userName(owner, root_)) name = *known;
  const std::string point = text::CleanPath("/run/media/" + name + "/mavo");
  if (auto made = sys::MakeDirs(point, 0755); !made) return text::Fail(made.error());
  Ran ran = r.Run(std::nullopt, "mount", {clear, point});
  if (ran.error) return text::Fail(*ran.error);
  return point;
}

text::Result<void> superuser::Unmount(const std::string& clear) {
  return Outcome(r.Run(std::nullopt, "umount", {clear}));
}

text::Result<void> superuser::Lock(const std::string& loop) {
  return Outcome(r.Run(std::nullopt, "cryptsetup", {"close", mappingFor(loop)}));
}

text::Result<void> superuser::Detach(const std::string& loop) {
  return Outcome(r.Run(std::nullopt, "losetup", {"-d", loop}));
}

std::string superuser::Name() const { return "root"; }

}  // namespace mavo::keepers
