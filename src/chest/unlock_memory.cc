/*
 * Compares the memory a chest's key slots need for unlocking with what the machine can give, and
 * words the messages about it. UnlockFits opens the file, has cryptsetup list its header, and
 * hands the key slots and the free memory to FitsIn, which decides. Whatever cannot be found out
 * counts as fitting, so a refusal comes only from known figures. LowerCost looks at the same key
 * slots from the other side, for a cost that is too low.
 */
#include "chest/unlock_memory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "chest/key_derivation.h"
#include "keepers/deadlines.h"
#include "size/size.h"
#include "sys/fd.h"
#include "sys/memory.h"
#include "sys/user_rights.h"
#include "text/quote.h"

namespace mavo::chest {
namespace {

constexpr std::int64_t kKiB = 1024;

// In bytes: a slot of 1048576 KiB needs 1073741824 plus the overhead.
std::int64_t Needs(const KeySlot& slot) { return slot.memory_kib * kKiB + kUnlockOverhead; }

// What to do about it: the chest opens wherever there is memory enough, and
// a passphrase changed there makes a key slot that fits here.
std::string Remedy(const std::string& path) {
  return "open it once on a machine with more memory and change its passphrase there "
         "(mavo-chest passphrase " +
         text::ShellWord(path) + "), and it will unlock in " +
         size::Write(kKeySlotMemoryKiB * kKiB + kUnlockOverhead);
}

}  // namespace

text::Result<void> FitsIn(const std::string& path, const std::vector<KeySlot>& slots,
                          std::optional<std::int64_t> available) {
  // No key slots listed, or free memory unknown: nothing to compare, so no refusal.
  if (slots.empty() || !available) return {};
  // The cheapest key slot decides, since opening one is enough: with slots of 262144 and 1048576
  // KiB, the first is the one measured.
  const auto least =
      std::min_element(slots.begin(), slots.end(),
                       [](const KeySlot& a, const KeySlot& b) { return Needs(a) < Needs(b); });
  const std::int64_t needs = Needs(*least);
  if (needs <= *available) return {};
  return text::Fail(path + " needs " + size::Write(needs) +
                    " of memory to unlock, and this machine can give it " +
                    size::Write(*available) + "; the books in it are safe: " + Remedy(path));
}

text::Result<void> UnlockFits(const std::string& path, const sys::Owner& owner,
                              keepers::Runner& runner, const sys::Root& root) {
  sys::Fd file;
  {
    // The user's rights are held for the open alone and given back at the end of this block,
    // before cryptsetup runs.
    const sys::UserRights rights(owner);
    if (!rights.Taken()) return {};
    // O_PATH only locates the file: it needs no right to read it and does not block on a FIFO,
    // which the S_ISREG check then turns away.
    file = sys::Fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  }
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return FitsIn(path, KeySlotsOf(file.get(), runner), sys::AvailableMemory(root));
}

std::string LuksDumpOf(int file, keepers::Runner& runner) {
  keepers::Ran ran;
  {
    const sys::Inherited shared(file);
    ran = runner.Run(std::nullopt, "cryptsetup", {"luksDump", shared.path()}, sys::Group::kTool,
                     keepers::kDeviceStep);
  }
  // A failed listing becomes empty text, not an error; callers can't tell the two apart.
  if (ran.error) return {};
  return std::move(ran.output);
}

std::vector<KeySlot> KeySlotsOf(int file, keepers::Runner& runner) {
  return KeySlotsIn(LuksDumpOf(file, runner));
}

std::optional<std::string> LowerCost(const std::vector<KeySlot>& slots) {
  std::optional<std::int64_t> least;
  for (const KeySlot& slot : slots) {
    // Other derivations, such as pbkdf2, have no memory cost to compare.
    if (!slot.derivation.starts_with("argon2")) continue;
    if (!least || slot.memory_kib < *least) least = slot.memory_kib;
  }
  // A slot exactly at kKeySlotMemoryKiB has the full cost and gets no warning.
  if (!least || *least >= kKeySlotMemoryKiB) return std::nullopt;
  return "this machine could give the key slot only " + size::Write(*least * kKiB) +
         " of memory, not " + size::Write(kKeySlotMemoryKiB * kKiB) +
         ": the chest opens anywhere, but a guess at its passphrase costs less; change its "
         "passphrase once on a machine with more memory to give it the full cost";
}

text::Error RanOutOfMemory(const std::string& path) {
  return text::Error("this machine ran out of memory while unlocking " + path +
                     ", and the kernel ended the unlock; the books in it are safe: close other "
                     "programs and try again, or " +
                     Remedy(path));
}

}  // namespace mavo::chest
