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

// What unlocking a slot takes: its own memory and cryptsetup's; none when
// its memory cannot be told. A figure is never past kMostKeySlotMemoryKiB,
// so this cannot overflow.
std::optional<std::int64_t> Needs(const KeySlot& slot) {
  if (!slot.memory_kib) return std::nullopt;
  return *slot.memory_kib * kKiB + kUnlockOverhead;
}

// What every key slot the tool writes takes to unlock.
constexpr std::int64_t kOwnCost = kKeySlotMemoryKiB * kKiB + kUnlockOverhead;

// What to do about a chest that costs more than the tool's own key slot:
// it opens wherever there is memory enough, and a passphrase changed there
// makes a key slot that fits here.
std::string ChangeElsewhere(const std::string& path) {
  return "open it once on a machine with more memory and change its passphrase there "
         "(mavo-chest passphrase " +
         text::ShellWord(path) + "), and it will unlock in " + size::Write(kOwnCost);
}

// One that costs no more would cost the same after a change: it needs room
// on this machine.
constexpr const char* kMakeRoomHere = "close other programs or add swap, and try again";

}  // namespace

text::Result<std::optional<std::string>> FitsIn(const std::string& path,
                                                const std::vector<KeySlot>& slots,
                                                const sys::MemoryRoom& room) {
  std::optional<std::int64_t> least;
  for (const KeySlot& slot : slots) {
    const std::optional<std::int64_t> needs = Needs(slot);
    if (needs && (!least || *needs < *least)) least = needs;
  }
  if (!least || !room.memory) return std::nullopt;
  if (*least <= *room.memory) return std::nullopt;
  const std::int64_t with_swap = std::max(*room.memory, room.with_swap.value_or(*room.memory));
  if (*least <= with_swap) {
    return path + " needs " + size::Write(*least) + " of memory to unlock, and this machine has " +
           size::Write(*room.memory) + " without its swap: the unlock will be slow, as it must " +
           "use swap";
  }
  return text::Fail(path + " needs " + size::Write(*least) +
                    " of memory to unlock, and this machine can give it " + size::Write(with_swap) +
                    "; the books in it are safe: " +
                    (*least <= kOwnCost ? kMakeRoomHere : ChangeElsewhere(path)));
}

text::Result<std::optional<std::string>> UnlockFits(const std::string& path, int file,
                                                    const Context& context) {
  return FitsIn(path, KeySlotsOf(file, context.runner), sys::AvailableMemory(context.prefix));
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
    if (!slot.derivation.starts_with("argon2") || !slot.memory_kib) continue;
    if (!least || *slot.memory_kib < *least) least = slot.memory_kib;
  }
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
                     ChangeElsewhere(path));
}

}  // namespace mavo::chest
