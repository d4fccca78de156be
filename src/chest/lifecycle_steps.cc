#include "chest/lifecycle_steps.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "chest/discovery.h"

namespace mavo::chest {
namespace {

// Whether two texts name one file: equal as text, or the same inode when both
// can be looked up (the kernel names a backing file by its resolved path,
// which a path through a symbolic link does not match as text).
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether the kernel still shows the loop device backed by the chest file.
bool StillBacked(const Opened& opened, const sys::Root& root) {
  const std::vector<Opened> all = Openings(root);
  return std::any_of(all.begin(), all.end(), [&](const Opened& o) {
    return o.Loop == opened.Loop && SameFile(o.Path, opened.Path);
  });
}

}  // namespace

OpenResult open(const std::string& path, std::string_view passphrase, std::int32_t owner,
                keepers::keeper& keeper, bool format) {
  OpenResult result;
  result.opened.Path = path;

  text::Result<std::string> loop = keeper.Attach(path);
  if (!loop) return {std::move(result.opened), std::move(loop.error())};
  result.opened.Loop = *loop;

  // The undo steps' own errors are dropped: the failing step's error is the
  // one worth reporting.
  text::Result<std::string> clear = keeper.Unlock(result.opened.Loop, passphrase);
  if (!clear) {
    (void)keeper.Detach(result.opened.Loop);
    return {std::move(result.opened), std::move(clear.error())};
  }
  result.opened.Clear = *clear;

  const auto lockAndDetach = [&] {
    (void)keeper.Lock(result.opened.Loop);
    (void)keeper.Detach(result.opened.Loop);
  };
  if (format) {
    text::Result<void> formatted = keeper.Format(result.opened.Clear, owner);
    if (!formatted) {
      lockAndDetach();
      return {std::move(result.opened), std::move(formatted.error())};
    }
  }
  text::Result<std::string> mount = keeper.Mount(result.opened.Clear, owner);
  if (!mount) {
    lockAndDetach();
    return {std::move(result.opened), std::move(mount.error())};
  }
  result.opened.Mount = *mount;
  return result;
}

text::Result<void> closeUp(const Opened& opened, keepers::keeper& keeper, const sys::Root& root) {
  std::optional<text::Error> first;
  const auto keep = [&](text::Result<void> step) {
    if (!step && !first) first = std::move(step.error());
  };
  if (!opened.Mount.empty() || !opened.Clear.empty()) keep(keeper.Unmount(opened.Clear));
  keep(keeper.Lock(opened.Loop));
  // After an unmount that failed because the filesystem was busy, the detach
  // of that earlier close only marks the loop device to clear itself; the
  // kernel then frees it when the volume is locked, and a second detach fails
  // although the chest is closed. Only a loop device still backed by the
  // chest makes the detach a failure.
  text::Result<void> detached = keeper.Detach(opened.Loop);
  if (!detached && StillBacked(opened, root)) keep(std::move(detached));
  if (first) return text::Fail(std::move(*first));
  return {};
}

}  // namespace mavo::chest
