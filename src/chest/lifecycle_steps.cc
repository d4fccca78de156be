#include "chest/lifecycle_steps.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "chest/discovery.h"
#include "chest/unlock_memory.h"
#include "sys/block_devices.h"
#include "sys/clear_volume.h"
#include "sys/fd.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "sys/processes_using.h"
#include "text/path.h"
#include "text/quote.h"

namespace mavo::chest {
namespace {

// Whether the kernel still shows the loop device backed by the chest file.
bool StillBacked(const Opened& opened, const sys::NamedFile& file, const sys::Prefix& prefix) {
  return sys::IsBackedBy(text::LastElement(opened.Loop), file, prefix);
}

// Whether the kernel shows the clear device on the chest's loop device
// mounted anywhere.
bool StillMounted(const Opened& opened, const sys::Prefix& prefix) {
  return !sys::ClearVolumeOn(text::LastElement(opened.Loop), prefix).mount.empty();
}

// Whether the kernel shows a clear device on the chest's loop device.
bool StillUnlocked(const Opened& opened, const sys::Prefix& prefix) {
  return !sys::ClearVolumeOn(text::LastElement(opened.Loop), prefix).device.empty();
}

// The loop devices the kernel shows backed by the file open as fd, as nodes
// ("/dev/loop0").
std::vector<std::string> LoopsBackedBy(int fd, const sys::Prefix& prefix) {
  std::vector<std::string> loops;
  const sys::NamedFile file = sys::NamedFileOf("", fd);
  for (const std::string& name : sys::AttachedLoops(prefix)) {
    if (sys::IsBackedBy(name, file, prefix)) loops.push_back("/dev/" + name);
  }
  return loops;
}

// Undoes the steps done, the latest first: those the record shows, and those
// the kernel shows on the record's loop device (a step that failed or was
// interrupted may still have gone through: cryptsetup stopped by Ctrl-C can
// leave the volume unlocked). Their own errors are dropped, as the error worth
// reporting is the one that stopped the open. Whether the detach went through.
bool Undo(const Opened& done, keepers::keeper& keeper, const sys::Prefix& prefix) {
  if (done.Loop.empty()) return false;
  const sys::ClearVolume now = sys::ClearVolumeOn(text::LastElement(done.Loop), prefix);
  const std::string& shown = done.Clear.empty() ? now.device : done.Clear;
  if (!done.Mount.empty() || !now.mount.empty()) (void)keeper.Unmount(shown);
  if (!done.Clear.empty() || !now.device.empty()) (void)keeper.Lock(done.Loop);
  return keeper.Detach(done.Loop).has_value();
}

// What the kernel shows of the chest at path in o, the highest of mount,
// unlocked device and loop device, and how to finish. A close passes the
// path as the kernel names the backing file, so it is shown as the kernel's
// other names are; in the command, it is one word for the shell.
std::string Remaining(const Opened& o, const std::string& path) {
  const std::string file = text::ShownName(path);
  std::string said;
  if (!o.Mount.empty()) {
    said = file + " is still open at " + text::ShownName(o.Mount);
  } else if (!o.Clear.empty()) {
    said = file + " is still unlocked as " + text::ShownName(o.Clear);
  } else {
    said = text::ShownName(o.Loop) + " is still attached to " + file;
  }
  return said + ": run mavo-chest close " + text::ShellWord(path);
}

}  // namespace

std::string Left(const sys::NamedFile& file, const std::string& loop, bool detached,
                 const sys::Prefix& prefix) {
  std::optional<Opened> left;
  if (loop.empty()) {
    left = OpenAs(Listing(prefix), file, prefix);
  } else if (const std::string name = text::LastElement(loop);
             sys::IsBackedBy(name, file, prefix)) {
    const sys::ClearVolume clear = sys::ClearVolumeOn(name, prefix);
    left = Opened{.Path = file.path, .Loop = loop, .Clear = clear.device, .Mount = clear.mount};
  }
  if (!left) return "";
  // A detach that the kernel took lets go of the device once its last user
  // (udev, often) closes it, a moment later.
  if (left->Mount.empty() && left->Clear.empty() && detached) return "";
  return Remaining(*left, file.path);
}

OpenResult open(const std::string& path, int file, std::string_view passphrase,
                keepers::Access access, std::optional<keepers::FilesystemLayout> format,
                const Context& context) {
  keepers::keeper& keeper = context.keeper;
  const sys::Owner& owner = context.owner;
  const sys::Prefix& prefix = context.prefix;
  OpenResult result;
  Opened& done = result.opened;
  done.Path = path;
  // Each way out undoes what the record shows done; an interrupt counts as
  // the failure of the step it came before or during.
  const sys::NamedFile named = sys::NamedFileOf(path, file);
  const auto stop = [&](text::Error error) -> OpenResult {
    const bool detached = Undo(done, keeper, prefix);
    std::string left = Left(named, done.Loop, detached, prefix);
    if (context.interrupt.Came()) {
      error = text::Error(left.empty() ? kOpenInterrupted : "interrupted; " + left);
    } else if (!left.empty()) {
      error = text::Error(error.message() + "; " + left);
    }
    return {std::move(done), std::move(error), std::move(left)};
  };
  const auto interrupted = [&] { return context.interrupt.Came(); };
  if (interrupted()) return stop(text::Error(kOpenInterrupted));

  // An attach cut short may have gone through all the same (losetup ended
  // at its deadline once it had attached, or the disk service finishing a
  // job whose client was ended): a loop device the kernel shows backed by
  // this very file that was not there before is the attach's own, and is
  // undone with it.
  const std::vector<std::string> loops_before = LoopsBackedBy(file, prefix);
  text::Result<std::string> loop;
  {
    // The keeper attaches the open file, whatever the path names by now.
    const sys::Inherited shared(file);
    loop = keeper.Attach(shared.path(), access);
  }
  if (!loop) {
    for (const std::string& made : LoopsBackedBy(file, prefix)) {
      if (std::find(loops_before.begin(), loops_before.end(), made) == loops_before.end()) {
        done.Loop = made;
      }
    }
    return stop(std::move(loop.error()));
  }
  done.Loop = *loop;
  if (interrupted()) return stop(text::Error(kOpenInterrupted));

  text::Result<std::string> clear = keeper.Unlock(done.Loop, passphrase, access);
  if (!clear) {
    // In place of "signal: killed", what happened and what to do.
    if (clear.error().number() == keepers::kOutOfMemory) return stop(RanOutOfMemory(path));
    return stop(std::move(clear.error()));
  }
  done.Clear = *clear;
  if (interrupted()) return stop(text::Error(kOpenInterrupted));

  if (format) {
    if (text::Result<void> formatted = keeper.Format(done.Clear, context.owner, *format);
        !formatted) {
      return stop(std::move(formatted.error()));
    }
    if (interrupted()) return stop(text::Error(kOpenInterrupted));
  }
  text::Result<std::string> mount = keeper.Mount(done.Clear, owner, access);
  if (!mount) return stop(std::move(mount.error()));
  done.Mount = *mount;
  if (interrupted()) return stop(text::Error(kOpenInterrupted));
  return result;
}

text::Result<void> closeUp(const Opened& opened, std::optional<sys::FileId> file,
                           const Context& context) {
  // Shown in the words as the kernel's other names are; in the command, it is
  // one word for the shell.
  const sys::NamedFile chest{.path = opened.Path, .id = file};
  keepers::keeper& keeper = context.keeper;
  const sys::Prefix& prefix = context.prefix;
  std::optional<text::Error> first;
  const auto keep = [&](text::Result<void> step) {
    if (!step && !first) first = std::move(step.error());
  };
  // An unmount that fails while the kernel shows the clear device mounted
  // nowhere (a close that stopped after its unmount, say) has nothing left
  // to do, and is no failure.
  if (!opened.Mount.empty() || !opened.Clear.empty()) {
    text::Result<void> unmounted = keeper.Unmount(opened.Clear);
    if (!unmounted && StillMounted(opened, prefix)) {
      // A busy filesystem: who keeps it busy, which is what the user can
      // change before closing again.
      const std::vector<sys::UsingProcess> users = opened.Mount.empty()
                                                       ? std::vector<sys::UsingProcess>{}
                                                       : sys::ProcessesUsing(opened.Mount, prefix);
      if (!users.empty()) {
        unmounted = text::Fail(unmounted.error().message() + "; in use: " + sys::Described(users));
      }
      keep(std::move(unmounted));
    }
  }
  // A lock that fails while the kernel shows no clear device on the loop
  // device (a chest only attached, or a close that stopped after its lock)
  // has nothing left to do, and is no failure either: cryptsetup and the
  // disk service both fail to lock what is not unlocked.
  text::Result<void> locked = keeper.Lock(opened.Loop);
  if (!locked && StillUnlocked(opened, prefix)) keep(std::move(locked));
  // After an unmount that failed because the filesystem was busy, the detach
  // of that earlier close only marks the loop device to clear itself; the
  // kernel then frees it when the volume is locked, and a second detach fails
  // although the chest is closed. Only a loop device still backed by the
  // chest makes the detach a failure.
  text::Result<void> detached = keeper.Detach(opened.Loop);
  const bool let_go = detached.has_value();
  if (!detached && StillBacked(opened, chest, prefix)) keep(std::move(detached));
  // What the kernel shows now is what the user is told, whatever the steps
  // said.
  const std::string left = Left(chest, opened.Loop, let_go, prefix);
  if (left.empty()) {
    if (first) return text::Fail(std::move(*first));
    return {};
  }
  if (first) return text::Fail(first->message() + "; " + left);
  return text::Fail(left);
}

}  // namespace mavo::chest
