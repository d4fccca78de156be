#include "chest/lifecycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "chest/discovery.h"
#include "chest/lifecycle_steps.h"
#include "sys/files.h"

namespace mavo::chest {
namespace {

// A failed make removes its own file; there is nothing to do if that fails.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// Whether two texts name one file: equal as text, or the same inode when both
// can be looked up (the kernel names a backing file by its resolved path,
// which a path through a symbolic link does not match as text).
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether the kernel still shows the loop device backed by the chest file.
bool stillBacked(const Opened& opened, const sys::Root& root) {
  const std::vector<Opened> all = Openings(root);
  return std::any_of(all.begin(), all.end(), [&](const Opened& o) {
    return o.Loop == opened.Loop && sameFile(o.Path, opened.Path);
  });
}

}  // namespace

text::Result<void> Make(const std::string& path, std::int64_t size, std::string_view passphrase,
                        std::int32_t owner, keepers::keeper& keeper, keepers::Runner& runner,
                        const Progress& progress, const FillMeter& meter, const sys::Root& root) {
  if (sys::Exists(path))
    return text::Fail(path + " is already there; a chest is never written over");
  if (size < kSmallestChest) {
    return text::Fail("a chest smaller than 128 MB has no room for its own filesystem");
  }

  progress("filling " + path + " with random bytes\u2026");
  Filled filled = fill(path, size, meter);
  if (filled.error) {
    if (filled.created) removeFile(path);
    return text::Fail(std::move(*filled.error));
  }

  progress("closing it with your passphrase\u2026");
  keepers::Ran ran =
      runner.Run(passphrase, "cryptsetup",
                 {"luksFormat", "--type", "luks2", "--batch-mode", "--key-file", "-", path});
  if (ran.error) {
    removeFile(path);
    return text::Fail(text::Error::Wrap("the chest could not be closed: ", std::move(*ran.error)));
  }

  progress("making the filesystem inside it\u2026");
  OpenResult opened = open(path, passphrase, owner, keeper, true);
  if (opened.error) {
    removeFile(path);
    return text::Fail(std::move(*opened.error));
  }
  return closeUp(opened.opened, keeper, root);
}

OpenResult Open(const std::string& path, std::string_view passphrase, std::int32_t owner,
                keepers::keeper& keeper, const sys::Root& root) {
  if (!sys::Exists(path)) return {{}, text::Error("there is no chest at " + path)};
  auto [found, is_open] = Attached(path, root);
  if (is_open) {
    text::Error error(path + " is already open at " + found.Mount);
    return {std::move(found), std::move(error)};
  }
  return open(path, passphrase, owner, keeper, false);
}

text::Result<void> Close(const std::string& path, keepers::keeper& keeper, const sys::Root& root) {
  auto [found, is_open] = Attached(path, root);
  if (!is_open) return text::Fail(path + " is not open");
  return closeUp(found, keeper, root);
}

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
  if (!detached && stillBacked(opened, root)) keep(std::move(detached));
  if (first) return text::Fail(std::move(*first));
  return {};
}

}  // namespace mavo::chest
