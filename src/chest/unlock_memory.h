// Whether this machine has the memory to unlock a chest, asked before any
// passphrase. An argon2 key slot needs its whole memory at once: with too
// little, cryptsetup gives up ("Not enough available memory") or the kernel
// ends it, after the passphrase was typed, and the user learns nothing of
// why. A chest made elsewhere, or by an older build, can need more than a
// small board has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chest/context.h"
#include "chest/key_slots.h"
#include "keepers/runner.h"
#include "sys/memory.h"
#include "sys/owner.h"
#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::chest {

// What cryptsetup itself needs beside a key slot's memory while it unlocks.
inline constexpr std::int64_t kUnlockOverhead = std::int64_t{16} * 1024 * 1024;

// How the key slots stand against the room this machine gives: a refusal
// when none of them fits even with the swap it may use, saying what to do;
// when the least costly fits only with swap, the line to say once before the
// prompt, that the unlock will be slow; nothing when one fits in memory, when
// no slot's cost can be told, or when the memory is unknown (the unlock's own
// error then stands). A slot whose cost cannot be told counts as fitting
// nowhere.
[[nodiscard]] text::Result<std::optional<std::string>> FitsIn(const std::string& path,
                                                              const std::vector<KeySlot>& slots,
                                                              const sys::MemoryRoom& room);

// FitsIn for the chest file open as `file` (path names it in words), its key
// slots read by `cryptsetup luksDump` from that very file, and this
// machine's memory read under the prefix. A file that cannot be dumped gets
// no verdict here: the steps that follow say why.
[[nodiscard]] text::Result<std::optional<std::string>> UnlockFits(const std::string& path, int file,
                                                                  const Context& context);

// The header of the chest file open as `file` (a regular file), as
// `cryptsetup luksDump` lists it; empty when it cannot.
[[nodiscard]] std::string LuksDumpOf(int file, keepers::Runner& runner);

// Its key slots, from that listing; none when there is none.
[[nodiscard]] std::vector<KeySlot> KeySlotsOf(int file, keepers::Runner& runner);

// What to tell the user when cryptsetup wrote a key slot cheaper than the
// tool asked for: it never gives a slot more than half of this machine's
// memory (its free memory, on a machine without swap), so a chest made on a
// small board gets less. Such a chest opens anywhere, but a guess at its
// passphrase costs less. Nothing when every argon2 slot costs the full
// amount.
[[nodiscard]] std::optional<std::string> LowerCost(const std::vector<KeySlot>& slots);

// The error of an unlock that failed while the kernel ended a process for
// want of memory, in place of cryptsetup's "signal: killed".
[[nodiscard]] text::Error RanOutOfMemory(const std::string& path);

}  // namespace mavo::chest
