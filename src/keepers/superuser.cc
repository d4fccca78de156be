#include "keepers/superuser.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "keepers/deadlines.h"
#include "keepers/scrub_findings.h"
#include "sys/access_list.h"
#include "sys/block_devices.h"
#include "sys/btrfs_space.h"
#include "sys/clear_volume.h"
#include "sys/device_state.h"
#include "sys/directories.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "sys/io.h"
#include "sys/kernel_log.h"
#include "sys/memory.h"
#include "sys/mount_table.h"
#include "sys/spawn.h"
#include "sys/temp_dir.h"
#include "sys/users.h"
#include "text/path.h"
#include "text/split.h"
#include "text/system_error.h"
#include "text/white_space.h"

namespace mavo::keepers {
namespace {

// "/dev/loop" followed by one or more digits, nothing else.
bool IsLoopNode(std::string_view line) {
  constexpr std::string_view kPrefix = "/dev/loop";
  if (!line.starts_with(kPrefix) || line.size() == kPrefix.size()) return false;
  line.remove_prefix(kPrefix.size());
  return line.find_first_not_of("0123456789") == std::string_view::npos;
}

// The device-mapper name of the first device the kernel shows stacked on the
// loop device, or "" when there is none.
std::string StackedOn(const std::string& loop, const sys::Prefix& prefix) {
  const std::string holder = sys::HolderOf(text::LastElement(loop), prefix);
  return holder.empty() ? "" : sys::MappingNameOf(holder, prefix);
}

// Whether the kernel still shows a volume on the loop device, mounted
// nowhere: a failed close of it may be only a moment's hold by another
// reader.
bool HeldForAMoment(const std::string& loop, const sys::Prefix& prefix) {
  const sys::ClearVolume volume = sys::ClearVolumeOn(text::LastElement(loop), prefix);
  return !volume.device.empty() && volume.mounts_read && volume.mount.empty();
}

// As the disk service mounts: a chest made elsewhere may hold set-user-id
// programs or device nodes, and they must give no one more rights here.
constexpr const char* kMountOptions = "nosuid,nodev";
// Read-only, the filesystem also leaves its log as it is: a read-only mount
// would otherwise replay a log that a chest closed without an unmount (a
// power cut) left, and write it into the chest.
constexpr const char* kReadOnlyMountOptions = "nosuid,nodev,ro,rescue=nologreplay";

// The options a chest with this access is mounted with.
const char* MountOptions(Access access) {
  return access == Access::kReadOnly ? kReadOnlyMountOptions : kMountOptions;
}

// How often, and how far apart, a volume that cryptsetup finds busy is
// closed before its failure counts.
constexpr int kLockAttempts = 4;
constexpr std::chrono::seconds kLockPause{1};

// A format or a scrub cut short by an interrupt; the engine words what the
// user sees.
constexpr const char* kInterrupted = "interrupted";

// btrfs's exit status for a scrub that found damage it did not repair.
constexpr int kScrubFoundDamage = 3;

// The size of the filesystem that holds path, or 0 when the kernel will not
// say.
std::int64_t FilesystemBytes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  const auto bytes = static_cast<unsigned long long>(st.f_blocks) * st.f_frsize;
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                            : static_cast<std::int64_t>(bytes);
}

// Where a new filesystem is mounted for a moment while it is made: a
// directory of root's that no one else may enter, so that no one can move
// another file under the name the top directory is handed over by.
constexpr const char* kFormatMounts = "/run/mavo-chest";

// The top directory of the filesystem mounted on dir goes to the owner, and
// only the owner may enter it. It is opened once, without following a link,
// and changed through that descriptor: nothing is changed by path.
std::optional<text::Error> HandOver(const std::string& dir, uid_t owner) {
  const sys::Fd top(sys::RetryOnEintr(
      [&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!top.valid()) return text::FileError("chown", dir, errno);
  if (sys::RetryOnEintr([&] { return ::fchown(top.get(), owner, static_cast<gid_t>(-1)); }) != 0) {
    return text::FileError("chown", dir, errno);
  }
  if (::fchmod(top.get(), 0700) != 0) return text::FileError("chmod", dir, errno);
  return std::nullopt;
}

}  // namespace

std::string mappingFor(std::string_view loop) { return "mavo-" + text::LastElement(loop); }

std::string OwnersDirectory(const sys::Owner& owner) {
  const std::string& name = owner.name;
  const bool plain =
      !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  return "/run/media/" + (plain ? name : std::to_string(owner.uid));
}

text::Result<std::string> superuser::Attach(const std::string& file, Access access) {
  std::vector<std::string> args = {"--find", "--show"};
  if (access == Access::kReadOnly) args.emplace_back("--read-only");
  args.push_back(file);
  Ran ran = r.Run(std::nullopt, "losetup", args, sys::Group::kTool, kDeviceStep);
  if (ran.error) return text::Fail(*ran.error);
  // losetup may warn as well (of a size that is no multiple of 512, say),
  // and its warnings come in the same output: the device is the line that
  // names a loop device node and nothing else.
  for (const std::string_view line : text::Split(ran.output, '\n')) {
    if (!IsLoopNode(text::Trim(line))) continue;
    std::string loop(text::Trim(line));
    // losetup opens the file again by its name; what it attached must be
    // the very file the keeper was given (an open descriptor's /dev/fd/N),
    // or the name was turned to another file meanwhile.
    const sys::NamedFile given = sys::NamedFileAt(file);
    if (given.id && sys::IsBackedBy(text::LastElement(loop), given, prefix_)) return loop;
    (void)r.Run(std::nullopt, "losetup", {"-d", loop}, sys::Group::kOwn, kDeviceStep);
    return text::Fail("the chest file changed while it was being attached; I let go of " + loop +
                      " again");
  }
  const std::string_view said = text::Trim(ran.output);
  if (said.empty()) return text::Fail("losetup named no loop device");
  return text::Fail("losetup named no loop device: " + std::string(firstLine(said)));
}

text::Result<std::string> superuser::Unlock(const std::string& loop, std::string_view passphrase,
                                            Access access) {
  const std::string mapping = mappingFor(loop);
  // The kernel ends a key derivation that wants more memory than there is
  // with SIGKILL. A kill counts as that only when the tool's own group saw
  // one meanwhile: the machine's count would blame on the unlock any kill,
  // of anyone's process, while a wrong passphrase was being tried.
  const std::optional<std::int64_t> kills_before = sys::OwnGroupOutOfMemoryKills(prefix_);
  // "-" makes cryptsetup read the key from its standard input, so the
  // passphrase never shows on a command line.
  std::vector<std::string> args = {"open"};
  if (access == Access::kReadOnly) args.emplace_back("--readonly");
  args.insert(args.end(), {"--key-file", "-", loop, mapping});
  Ran ran = r.Run(passphrase, "cryptsetup", args, sys::Group::kTool, kKeyStep);
  if (ran.error && ran.exit_code == kCryptsetupNoKey) {
    return text::Fail(text::Error(ran.error->message(), kWrongPassphrase));
  }
  if (ran.error && ran.signal == SIGKILL) {
    const std::optional<std::int64_t> kills_after = sys::OwnGroupOutOfMemoryKills(prefix_);
    if (kills_before && kills_after && *kills_after > *kills_before) {
      return text::Fail(text::Error(ran.error->message(), kOutOfMemory));
    }
  }
  if (ran.error) return text::Fail(*ran.error);
  return "/dev/mapper/" + mapping;
}

text::Result<void> superuser::Format(const std::string& clear, const sys::Owner& owner,
                                     FilesystemLayout layout) {
  std::vector<std::string> args = {"-L", "mavo", "-f"};
  if (layout == FilesystemLayout::kMixed) args.emplace_back("--mixed");
  args.push_back(clear);
  const Ran made = r.Run(std::nullopt, "mkfs.btrfs", args, sys::Group::kTool, kFilesystemStep);
  if (made.error) return text::Fail(*made.error);
  // An interrupt by the end of mkfs.btrfs stops the format here: what
  // follows would only be undone again.
  if (made.interrupted) return text::Fail(kInterrupted);
  // Mounted for a moment on a directory of its own, so that the new
  // filesystem's top directory can be handed to the owner.
  const std::string parent = prefix_(kFormatMounts);
  if (auto own = sys::OwnDirectory(parent, 0700); !own) return text::Fail(own.error());
  auto dir = sys::TempDir::Create("mavo-chest-", parent);
  if (!dir) return text::Fail(dir.error());
  const Ran mounted = r.Run(std::nullopt, "mount", {"-o", kMountOptions, clear, dir->path()},
                            sys::Group::kTool, kDeviceStep);
  if (mounted.error) return text::Fail(*mounted.error);
  std::optional<text::Error> chowned;
  if (mounted.interrupted) {
    chowned = text::Error(kInterrupted);
  } else {
    chowned = HandOver(dir->path(), owner.uid);
  }
  const Ran unmounted = r.Run(std::nullopt, "umount", {dir->path()}, sys::Group::kOwn, kDeviceStep);
  // A mount left in the temporary directory would keep the volume busy and
  // the directory behind: it is taken out of the tree at least, and goes for
  // good once nothing uses it.
  if (unmounted.error)
    (void)r.Run(std::nullopt, "umount", {"--lazy", dir->path()}, sys::Group::kOwn, kDeviceStep);
  // The directory itself goes when `dir` does, after the unmount above.
  if (chowned) return text::Fail(*chowned);
  return Outcome(unmounted);
}

text::Result<std::string> superuser::Mount(const std::string& clear, const sys::Owner& owner,
                                           Access access) {
  // /run/media is open to all, as everywhere; each user's directory in it
  // only to root and that user, whatever the modes of the filesystems
  // mounted inside.
  if (auto media = sys::OwnDirectory(prefix_("/run/media"), 0755); !media) {
    return text::Fail(media.error());
  }
  const std::string home = OwnersDirectory(owner);
  auto gate = sys::OwnDirectory(prefix_(home), 0750);
  if (!gate) return text::Fail(gate.error());
  if (auto gated = sys::LetInAlone(gate->get(), prefix_(home), owner.uid); !gated) {
    return text::Fail(gated.error());
  }
  // Held while a mount point is chosen and mounted on, so that two opens at
  // once choose two.
  if (sys::RetryOnEintr([&] { return ::flock(gate->get(), LOCK_EX); }) != 0) {
    return text::Fail(text::FileError("flock", prefix_(home), errno));
  }
  auto point = FreeMountPoint(home + "/mavo");
  if (!point) return text::Fail(point.error());
  if (auto made = sys::MakeDirs(prefix_(*point), 0755); !made) return text::Fail(made.error());
  Ran ran = r.Run(std::nullopt, "mount", {"-o", MountOptions(access), clear, *point},
                  sys::Group::kTool, kDeviceStep);
  if (ran.error) return text::Fail(*ran.error);
  return *point;
}

text::Result<std::string> superuser::FreeMountPoint(const std::string& first) const {
  // Without the table there is no telling what a mount would cover.
  const text::Result<std::string> table = sys::ReadMountTable(prefix_);
  if (!table) return text::Fail(table.error());
  const std::vector<std::string> in_use = sys::MountPoints(*table);
  // A directory is taken when something is mounted on it or below it.
  const auto taken = [&](const std::string& point) {
    return std::any_of(in_use.begin(), in_use.end(), [&](const std::string& used) {
      return used == point || used.starts_with(point + "/");
    });
  };
  // The table lists finitely many points, so a free one comes within as
  // many tries as it has lines, and one more.
  std::string point = first;
  for (std::size_t n = 1; taken(point); ++n) point = first + std::to_string(n);
  return point;
}

text::Result<void> superuser::Unmount(const std::string& clear) {
  return Outcome(r.Run(std::nullopt, "umount", {clear}, sys::Group::kOwn, kDeviceStep));
}

text::Result<void> superuser::Lock(const std::string& loop) {
  // A volume unlocked a moment ago is still being read by udev and the disk
  // service, and cryptsetup will not close it while they hold it open (an
  // open cut short by Ctrl-C may have stopped waiting for them). Closing is
  // tried again, a second apart, while the kernel still shows the volume on
  // the loop device and mounted nowhere; a mounted one stays busy, and its
  // failure is passed on at once.
  for (int attempt = 1;; ++attempt) {
    // The volume is closed under the name the kernel shows for it, whoever
    // unlocked it (the disk service names its own luks-UUID); the name of
    // this keeper's own mapping serves when the kernel shows none.
    const std::string name = StackedOn(loop, prefix_);
    Ran ran = r.Run(std::nullopt, "cryptsetup", {"close", name.empty() ? mappingFor(loop) : name},
                    sys::Group::kOwn, kDeviceStep);
    if (!ran.error || attempt == kLockAttempts || !HeldForAMoment(loop, prefix_))
      return Outcome(ran);
    std::this_thread::sleep_for(kLockPause);
  }
}

text::Result<void> superuser::Detach(const std::string& loop) {
  return Outcome(r.Run(std::nullopt, "losetup", {"-d", loop}, sys::Group::kOwn, kDeviceStep));
}

text::Result<Scrubbed> superuser::Scrub(const std::string& loop, const std::string& mount,
                                        const ScrubMeter& meter) {
  // The volume as the kernel names it ("dm-0"), in sysfs and in its log.
  const std::string volume = sys::HolderOf(text::LastElement(loop), prefix_);
  // The kernel names each damaged file in its log, as the scrub meets it.
  sys::KernelLog log = sys::KernelLog::FromNow(prefix_);
  const std::optional<std::int64_t> total =
      volume.empty() ? std::nullopt : sys::DiskUsed(volume, prefix_);
  const std::optional<std::int64_t> read_before =
      volume.empty() ? std::nullopt : sys::BytesRead(volume, prefix_);
  // How far it has got is what has been read off the volume since it
  // began: a scrub reads past the page cache, each block once.
  const auto watch = [&] {
    if (!meter || !total || !read_before) return true;
    const std::optional<std::int64_t> read = sys::BytesRead(volume, prefix_);
    if (read) meter({.read = std::min(*read - *read_before, *total), .total = *total});
    return true;
  };
  // -r reads and checks, and repairs nothing: a chest keeps one copy of
  // its data, so there is nothing to repair it from, and the mount may be
  // read-only. -R gives the figures as numbers.
  const Ran ran = r.RunWatched(
      std::nullopt, "btrfs", {"scrub", "start", "-B", "-R", "-r", mount}, sys::Group::kTool,
      ScrubDeadline(total.value_or(FilesystemBytes(prefix_(mount)))), watch);
  if (meter) meter({.ended = true});
  if (ran.interrupted) return text::Fail(kInterrupted);
  const std::optional<ScrubCounts> counts = ReadScrubCounts(ran.output);
  // Newer kernels make btrfs end with status 3 when it found damage that
  // it did not repair: the figures are the answer then.
  const bool found_damage = ran.exit_code == kScrubFoundDamage && counts && counts->Damaged() > 0;
  if (ran.error && !found_damage) return text::Fail(*ran.error);
  if (!counts) {
    return text::Fail("btrfs gave no figures of the scrub: " +
                      std::string(firstLine(text::Trim(ran.output))));
  }
  if (counts->status != "finished") {
    return text::Fail("the scrub did not finish: btrfs says it is " + counts->status);
  }
  NamedDamage named = volume.empty() ? NamedDamage{} : NameDamage(log.Since(), volume);
  return Scrubbed{.bytes = counts->data_bytes + counts->tree_bytes,
                  .damaged = counts->Damaged(),
                  .files = std::move(named.files),
                  .in_files = named.in_files,
                  .in_records = named.in_records};
}

bool superuser::Scrubs() const { return true; }

text::Result<void> superuser::Grow(const std::string& /*clear*/, const std::string& mount) {
  // btrfs grows a filesystem only while it is mounted, and "max" takes the
  // whole of the device beneath it, whatever its size. Once begun, it goes to
  // its end out of the terminal's reach.
  return Outcome(r.Run(std::nullopt, "btrfs", {"filesystem", "resize", "max", mount},
                       sys::Group::kOwn, kFilesystemStep));
}

text::Result<void> superuser::Serves() { return {}; }

text::Result<void> superuser::Grows() { return {}; }

std::string superuser::Name() const { return "root"; }

}  // namespace mavo::keepers
