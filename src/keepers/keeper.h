// What a privileged backend does for the chest engine: attach a file to a
// loop device, unlock it, make its filesystem, mount it, and undo all that.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "keepers/scrub.h"
#include "sys/owner.h"
#include "text/error.h"

namespace mavo::keepers {

// How a new chest's filesystem lays out its space. Separate keeps data and
// metadata in block groups of their own, with two copies of the metadata:
// btrfs's own choice, which on a small device reserves most of it for
// metadata that never comes. Mixed shares one kind of block group between
// them, with one copy of each: nearly all of a small chest holds files.
enum class FilesystemLayout { kSeparate, kMixed };

// Whether a chest is opened to be changed or only to be read. Read-only, the
// loop device, the unlocked volume and the filesystem are each read-only, and
// the filesystem replays no log: the kernel then writes not one byte of the
// file, so that a backup copy stays as it was and a file on a medium that
// cannot be written opens at all.
enum class Access { kReadWrite, kReadOnly };

// The error number of an unlock whose passphrase opens no key slot: the
// kernel's word for a key that was refused.
inline constexpr int kWrongPassphrase = EKEYREJECTED;

// The error number of an unlock whose own program the kernel ended for want
// of memory: its key derivation's memory, as a rule.
inline constexpr int kOutOfMemory = ENOMEM;

// cryptsetup's exit status for a passphrase that opens no key slot.
inline constexpr int kCryptsetupNoKey = 2;

// NOLINTNEXTLINE(readability-identifier-naming): the contract's own name.
class keeper {
 public:
  virtual ~keeper() = default;
  // In the order a chest goes through them: attached to a loop device,
  // unlocked, formatted (once, when it is made), mounted, and back again.
  // g++ does not carry [[nodiscard]] to a call through an override, so every
  // override says it again.
  // Attach, Unlock and Mount take the chest's access: each of the three is
  // read-only for a chest opened read-only.
  [[nodiscard]] virtual text::Result<std::string> Attach(const std::string& file,
                                                         Access access) = 0;
  // A passphrase that opens no key slot fails with the error number
  // kWrongPassphrase, whatever the words; an unlock that the kernel ended
  // for want of memory, where the keeper can tell, with kOutOfMemory.
  [[nodiscard]] virtual text::Result<std::string> Unlock(const std::string& loop,
                                                         std::string_view passphrase,
                                                         Access access) = 0;
  // The filesystem Format makes, and the mount point Mount makes, are the
  // owner's. A keeper that cannot choose the layout makes its own (see
  // ChoosesLayout).
  [[nodiscard]] virtual text::Result<void> Format(const std::string& clear, const sys::Owner& owner,
                                                  FilesystemLayout layout) = 0;
  [[nodiscard]] virtual text::Result<std::string> Mount(const std::string& clear,
                                                        const sys::Owner& owner, Access access) = 0;
  // The steps back: their programs start in a process group of their own
  // (sys::Group::kOwn), so that a Ctrl-C typed again does not cut them short.
  [[nodiscard]] virtual text::Result<void> Unmount(const std::string& clear) = 0;
  [[nodiscard]] virtual text::Result<void> Lock(const std::string& loop) = 0;
  [[nodiscard]] virtual text::Result<void> Detach(const std::string& loop) = 0;
  // Reads every block of the filesystem mounted at mount from the volume on
  // loop, data and the filesystem's own records alike, and checks each
  // against its checksum, repairing nothing and writing nothing; meter hears
  // how far it has got. An interrupt stops it, with the error "interrupted".
  [[nodiscard]] virtual text::Result<Scrubbed> Scrub(const std::string& loop,
                                                     const std::string& mount,
                                                     const ScrubMeter& meter) = 0;
  // Whether this keeper can Scrub at all: asked before anything is opened or
  // any passphrase asked for.
  [[nodiscard]] virtual bool Scrubs() const = 0;
  // Grows the filesystem on clear, mounted at mount, to the whole of its
  // volume, which has taken the size of a chest file grown while it was
  // closed. Its program starts in a process group of its own: once a
  // filesystem has begun to grow, the file beneath it must stay as long.
  [[nodiscard]] virtual text::Result<void> Grow(const std::string& clear,
                                                const std::string& mount) = 0;
  // Whether this keeper will do the steps for this process at all: an error
  // only when that is sure, asked before anything is written or any
  // passphrase asked for, so that a command that cannot succeed ends at once.
  // Where the answer is unclear it gives none, and the steps' own refusals
  // still stand behind it.
  [[nodiscard]] virtual text::Result<void> Serves() = 0;
  // Whether this keeper can grow a chest's filesystem for this process, asked
  // as Serves is, before the passphrase and before a byte is written: an
  // error only when it surely cannot.
  [[nodiscard]] virtual text::Result<void> Grows() = 0;
  // Who does the privileged steps, as the make command names it.
  [[nodiscard]] virtual std::string Name() const = 0;
  // Whether Format makes the layout it is asked for; when not, the
  // filesystem has btrfs's own.
  [[nodiscard]] virtual bool ChoosesLayout() const = 0;
};

}  // namespace mavo::keepers
