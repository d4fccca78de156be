#include "chest/lifecycle.h"

#include <unistd.h>

#include "chest/discovery.h"
#include "chest/fill.h"
#include "chest/lifecycle_steps.h"
#include "sys/files.h"

namespace mavo::chest {
namespace {

// A failed make removes its own file; there is nothing to do if that fails.
void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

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
    if (filled.created) RemoveFile(path);
    return text::Fail(std::move(*filled.error));
  }

  progress("closing it with your passphrase\u2026");
  keepers::Ran ran =
      runner.Run(passphrase, "cryptsetup",
                 {"luksFormat", "--type", "luks2", "--batch-mode", "--key-file", "-", path});
  if (ran.error) {
    RemoveFile(path);
    return text::Fail(text::Error::Wrap("the chest could not be closed: ", std::move(*ran.error)));
  }

  progress("making the filesystem inside it\u2026");
  OpenResult opened = open(path, passphrase, owner, keeper, true);
  if (opened.error) {
    RemoveFile(path);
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

}  // namespace mavo::chest
