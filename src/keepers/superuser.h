// The keeper for root: losetup, cryptsetup, mkfs.btrfs, btrfs, mount and
// umount run directly, and chests are mounted under /run/media/USER, on mavo
// or, when that is in use, on the first free mavo1, mavo2 and so on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keepers/keeper.h"
#include "keepers/runner.h"
#include "sys/prefix.h"

namespace mavo::keepers {

// NOLINTNEXTLINE(readability-identifier-naming)
class superuser final : public keeper {
 public:
  // prefix: where the kernel's files, the mount table among them, are read
  // and the mount points made (tests point it at a fixture tree).
  explicit superuser(Runner& runner, sys::Prefix prefix) : r(runner), prefix_(std::move(prefix)) {}
  [[nodiscard]] text::Result<std::string> Attach(const std::string& file, Access access) override;
  [[nodiscard]] text::Result<std::string> Unlock(const std::string& loop,
                                                 std::string_view passphrase,
                                                 Access access) override;
  [[nodiscard]] text::Result<void> Format(const std::string& clear, const sys::Owner& owner,
                                          FilesystemLayout layout) override;
  [[nodiscard]] text::Result<std::string> Mount(const std::string& clear, const sys::Owner& owner,
                                                Access access) override;
  [[nodiscard]] text::Result<void> Unmount(const std::string& clear) override;
  [[nodiscard]] text::Result<void> Lock(const std::string& loop) override;
  [[nodiscard]] text::Result<void> Detach(const std::string& loop) override;
  // btrfs scrub, read-only and in the foreground, under a deadline that
  // grows with what it reads; the damaged files are named from the kernel's
  // log.
  [[nodiscard]] text::Result<Scrubbed> Scrub(const std::string& loop, const std::string& mount,
                                             const ScrubMeter& meter) override;
  [[nodiscard]] bool Scrubs() const override;
  [[nodiscard]] text::Result<void> Grow(const std::string& clear,
                                        const std::string& mount) override;
  // Root needs no one's leave: always yes, to both.
  [[nodiscard]] text::Result<void> Serves() override;
  [[nodiscard]] text::Result<void> Grows() override;
  [[nodiscard]] std::string Name() const override;
  [[nodiscard]] bool ChoosesLayout() const override { return true; }

  Runner& r;

 private:
  // first, or first followed by 1, 2, ...: the first that has nothing
  // mounted on it or below it, as the mount table shows.
  [[nodiscard]] text::Result<std::string> FreeMountPoint(const std::string& first) const;

  sys::Prefix prefix_;
};

// "mavo-" and the loop device's last path element: /dev/loop0 gives mavo-loop0.
[[nodiscard]] std::string mappingFor(std::string_view loop);
// The directory in which root mounts the owner's chests: /run/media/ and
// the owner's user name when it is one plain path element, else the uid (as
// when the user database has no name), so that the directory is always one
// of its own directly under /run/media.
[[nodiscard]] std::string OwnersDirectory(const sys::Owner& owner);

}  // namespace mavo::keepers
