/*
 * Checks the path from a `cryptsetup luksDump` listing to the verdict on whether a chest can be
 * unlocked here. The listing is first parsed into key slots and tokens, then hand-made slots are
 * weighed against hand-made memory figures, and last UnlockFits runs the whole chain with a
 * recorded runner and a made-up /proc/meminfo. No real cryptsetup or machine memory is involved,
 * so each outcome follows from the figures in the tables. The expected messages are compared word
 * for word, so a change of wording or of how sizes are rounded shows up here.
 */
#include "chest/unlock_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sys/fd.h"
#include "sys/files.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"

namespace mavo::chest {
namespace {

// Memory room is counted in bytes, while a key slot's memory is in KiB, as the listing gives it.
constexpr std::int64_t kMiB = std::int64_t{1024} * 1024;

// What cryptsetup 2.6 lists for a chest made on a desktop (a 1 GiB argon2id
// slot) that was given a second, pbkdf2 key slot.
constexpr std::string_view kDesktopDump = R"(LUKS header information
Version:       	2
Epoch:         	4
Metadata area: 	16384 [bytes]
Keyslots area: 	16744448 [bytes]
UUID:          	dc7499e7-ff78-4ffe-b48d-29f4fa109445
Label:         	(no label)
Subsystem:     	(no subsystem)
Flags:       	(no flags)

Data segments:
  0: crypt
	offset: 16777216 [bytes]
	length: (whole device)
	cipher: aes-xts-plain64
	sector: 4096 [bytes]

Keyslots:
  0: luks2
	Key:        512 bits
	Priority:   normal
	Cipher:     aes-xts-plain64
	Cipher key: 512 bits
	PBKDF:      argon2id
	Time cost:  4
	Memory:     1048576
	Threads:    2
	Salt:       f4 66 df a8 08 b3 08 e7 d8 6e 4d d8 a7 86 7b 53 
	            8b 44 d7 08 b5 97 3a 7c 2b 4d 66 e3 32 95 ae c5 
	AF stripes: 4000
	AF hash:    sha256
	Area offset:32768 [bytes]
	Area length:258048 [bytes]
	Digest ID:  0
  1: luks2
	Key:        512 bits
	Priority:   normal
	Cipher:     aes-xts-plain64
	Cipher key: 512 bits
	PBKDF:      pbkdf2
	Hash:       sha256
	Iterations: 1000
	Salt:       24 c4 5a 5e 7a 25 40 40 e0 79 dc 56 92 42 06 15 
	            64 f5 9a 5f 78 f0 da 7f bf 1e 76 c3 c5 b7 3a 67 
	AF stripes: 4000
	AF hash:    sha256
	Area offset:290816 [bytes]
	Area length:258048 [bytes]
	Digest ID:  0
Tokens:
Digests:
  0: pbkdf2
	Hash:       sha256
	Iterations: 1000
	Salt:       29 3e 96 a3 d7 7d 11 ee 53 40 79 a6 f1 e6 2c ae 
	            ab 58 ee 38 3d fe a5 47 f3 0d 41 ef 00 87 2b fe 
	Digest:     76 5d 08 8c ff 0b 3a 37 ce 6d f7 59 f3 21 aa 55 
	            e8 c3 09 94 79 8e a7 aa 8c 60 b4 32 1d 58 f4 39 
)";

// The same chest as it comes from the desktop, before the second slot.
constexpr std::string_view kOneSlotDump =
    "LUKS header information\nVersion:       \t2\n\nKeyslots:\n  0: luks2\n"
    "\tPBKDF:      argon2id\n\tTime cost:  4\n\tMemory:     1048576\n\tThreads:    4\n"
    "Tokens:\nDigests:\n  0: pbkdf2\n\tHash:       sha256\n";

// A LUKS1 header lists its slots in a form of its own; pbkdf2 needs no
// memory worth counting.
constexpr std::string_view kLuks1Dump =
    "LUKS header information for /dev/fd/5\n\nVersion:       \t1\nCipher name:   \taes\n"
    "MK iterations: \t1000\n\nKey Slot 0: ENABLED\n\tIterations:         \t1000\n"
    "Key Slot 1: DISABLED\n";

// A pbkdf2 slot yields 0 and not an empty value: its memory is known to be nothing worth counting,
// so FitsIn can still weigh it, at cryptsetup's own share alone. An empty value would make the
// slot count as fitting nowhere. The LUKS1 listing, the empty text and the error text yield no
// slots, which FitsIn answers with no verdict.
TEST(KeySlotsIn, ReadsEachSlotsDerivationAndMemory) {
  const std::vector<KeySlot> slots = KeySlotsIn(kDesktopDump);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].number, 0);
  EXPECT_EQ(slots[0].derivation, "argon2id");
  EXPECT_EQ(slots[0].memory_kib, 1048576);
  EXPECT_EQ(slots[1].number, 1);
  EXPECT_EQ(slots[1].derivation, "pbkdf2");
  EXPECT_EQ(slots[1].memory_kib, 0);
  EXPECT_TRUE(KeySlotsIn(kLuks1Dump).empty());
  EXPECT_TRUE(KeySlotsIn("").empty());
  EXPECT_TRUE(KeySlotsIn("Device /dev/fd/5 is not a valid LUKS device.").empty());
}

// A header is the chest's, and a chest can come from anyone: a memory figure
// past what cryptsetup would write, or none where argon2 needs one, leaves
// the slot's cost untold, never a small number.
TEST(KeySlotsIn, LeavesTheCostOfAHostileFigureUntold) {
  // Wraps the fields in the smallest listing that has one key slot. EXPECT_EQ does not end the
  // test, so an empty result must return a default slot here; indexing it would read past the end
  // of the vector.
  const auto slot_with = [](std::string_view fields) {
    const std::vector<KeySlot> slots =
        KeySlotsIn("Keyslots:\n  0: luks2\n" + std::string(fields) + "Tokens:\n");
    EXPECT_EQ(slots.size(), 1u) << fields;
    return slots.empty() ? KeySlot{} : slots[0];
  };
  // The first two rows pin the limit: 4194304 KiB (4 GiB) is still taken and one KiB more is not.
  // The next figure fits in 64 bits, but turning it into bytes, times 1024, would overflow; the
  // one after it does not fit in 64 bits at all. The last row shows that the limit holds for
  // pbkdf2 too, where a missing figure means 0 but an absurd one does not.
  const struct {
    const char* fields;
    std::optional<std::int64_t> memory_kib;
  } cases[] = {
      {"\tPBKDF:      argon2id\n\tMemory:     4194304\n", 4194304},
      {"\tPBKDF:      argon2id\n\tMemory:     4194305\n", std::nullopt},
      {"\tPBKDF:      argon2id\n\tMemory:     9223372036854775807\n", std::nullopt},
      {"\tPBKDF:      argon2id\n\tMemory:     99999999999999999999999\n", std::nullopt},
      {"\tPBKDF:      argon2id\n\tMemory:     -1024\n", std::nullopt},
      {"\tPBKDF:      argon2i\n\tMemory:     lots\n", std::nullopt},
      {"\tPBKDF:      argon2id\n\tTime cost:  4\n", std::nullopt},
      {"\tPBKDF:      pbkdf2\n\tIterations: 1000\n", 0},
      {"\tPBKDF:      pbkdf2\n\tMemory:     9223372036854775807\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(slot_with(c.fields).memory_kib, c.memory_kib) << c.fields;
}

// Tokens as cryptsetup 2.6 lists them: a type of the tool's own tied to one
// key slot, another tied to two, one tied to none; the digests' section after
// them has entries of its own.
TEST(TokensIn, ReadsEachTokensTypeAndKeySlots) {
  // The digest at the end also has a number, a type and a Keyslot line. If parsing ran on past
  // "Digests:", slot 9 would turn up in the result, either under a fourth token or tied to
  // "loose".
  constexpr std::string_view dump =
      "Keyslots:\n  0: luks2\n\tKey:        512 bits\n"
      "Tokens:\n  0: mavo-chest-recovery\n\tKeyslot:    3\n  1: other\n\tKeyslot:    0\n"
      "\tKeyslot:    3\n  2: loose\n"
      "Digests:\n  0: pbkdf2\n\tHash:       sha256\n\tKeyslot:    9\n";
  const std::vector<Token> tokens = TokensIn(dump);
  EXPECT_EQ(tokens, (std::vector<Token>{
                        {0, "mavo-chest-recovery", {3}}, {1, "other", {0, 3}}, {2, "loose", {}}}));
  EXPECT_EQ(SlotsOfTokens(tokens, "mavo-chest-recovery"), std::vector<int>{3});
  EXPECT_EQ(SlotsOfTokens(tokens, "other"), (std::vector<int>{0, 3}));
  // A type has to match in full: "mavo" is only the beginning of the first token's type and must
  // find nothing.
  EXPECT_TRUE(SlotsOfTokens(tokens, "mavo").empty());
  EXPECT_TRUE(TokensIn(kDesktopDump).empty());
  EXPECT_TRUE(TokensIn(kLuks1Dump).empty());
}

// Takes MiB to keep the tables readable and stores KiB: 256 becomes 262144. Unlocking then needs
// 16 MiB more than the number given, for cryptsetup itself.
KeySlot Argon(int number, std::int64_t mib) { return {number, "argon2id", mib * 1024}; }
KeySlot Untold(int number) { return {number, "argon2id", std::nullopt}; }

// Leaving out `with_swap` stands for a machine without swap: both figures are then the same.
// Room(std::nullopt) leaves both unknown.
sys::MemoryRoom Room(std::optional<std::int64_t> memory,
                     std::optional<std::int64_t> with_swap = std::nullopt) {
  return {memory, with_swap ? with_swap : memory};
}

// Two kinds of advice are told apart by the cost of the cheapest slot. Up to 272 MB, what the
// tool's own slots cost, a changed passphrase would save nothing, so the user is told to make room
// here; above that, changing it on a larger machine helps.
TEST(FitsIn, RefusesOnlyAChestNoneOfWhoseSlotsFitsEvenWithSwap) {
  const std::string path = "/home/ann/books.chest";
  const std::string elsewhere =
      "the books in it are safe: open it once on a machine with more memory and change its "
      "passphrase there (mavo-chest passphrase " +
      path + "), and it will unlock in 272 MB";
  const std::string here =
      "the books in it are safe: close other programs or add swap, and try again";
  // The slot behind this text has 1008 MiB; with the 16 MiB on top that makes 1024 MiB, written as
  // 1 GB.
  const std::string refusal =
      path + " needs 1 GB of memory to unlock, and this machine can give it 435 MB; " + elsewhere;
  const std::string slow = path +
                           " needs 272 MB of memory to unlock, and this machine has 200 MB "
                           "without its swap: the unlock will be slow, as it must use swap";
  // Each row is settled by the cheapest slot whose cost is known, plus 16 MiB. Slots of 1024 and
  // 256 MiB need 272 MiB, which 435 MiB can hold, so the costly one does not matter. A slot of 256
  // MiB with 200 MiB free and 1224 MiB counting swap is let through with the note. One byte under
  // 272 MiB is written as 271.9 MB, so that the refusal never seems to say that 272 MB is less
  // than 272 MB.
  const struct {
    const char* what;
    std::vector<KeySlot> slots;
    sys::MemoryRoom room;
    std::string error;  // empty: it fits
    std::optional<std::string> note;
  } cases[] = {
      {"enough", {Argon(0, 256)}, Room(451 * kMiB), "", std::nullopt},
      {"just enough, cryptsetup's own share counted",
       {Argon(0, 256)},
       Room(272 * kMiB),
       "",
       std::nullopt},
      {"a byte short of the tool's own cost, which a new passphrase would cost again",
       {Argon(0, 256)},
       Room(272 * kMiB - 1),
       path + " needs 272 MB of memory to unlock, and this machine can give it 271.9 MB; " + here,
       std::nullopt},
      {"short of a cheaper slot's cost",
       {Argon(0, 64)},
       Room(60 * kMiB),
       path + " needs 80 MB of memory to unlock, and this machine can give it 60 MB; " + here,
       std::nullopt},
      {"not enough", {Argon(0, 1008)}, Room(435 * kMiB), refusal, std::nullopt},
      {"the least of several slots counts",
       {Argon(0, 1008), Argon(3, 1008)},
       Room(435 * kMiB),
       refusal,
       std::nullopt},
      {"several slots of which one fits",
       {Argon(0, 1024), Argon(1, 256)},
       Room(435 * kMiB),
       "",
       std::nullopt},
      {"a pbkdf2 slot needs next to nothing",
       {Argon(0, 1024), {2, "pbkdf2", 0}},
       Room(64 * kMiB),
       "",
       std::nullopt},
      {"no slots to judge", {}, Room(0), "", std::nullopt},
      {"the machine's memory unknown", {Argon(0, 1024)}, Room(std::nullopt), "", std::nullopt},
      {"fits only with swap: slow, and said",
       {Argon(0, 256)},
       Room(200 * kMiB, 1224 * kMiB),
       "",
       slow},
      {"fits in memory, swap or not",
       {Argon(0, 256)},
       Room(300 * kMiB, 1324 * kMiB),
       "",
       std::nullopt},
      {"one slot in memory, another only with swap",
       {Argon(0, 1008), Argon(1, 64)},
       Room(200 * kMiB, 1224 * kMiB),
       "",
       std::nullopt},
      {"not even with swap", {Argon(0, 1008)}, Room(200 * kMiB, 435 * kMiB), refusal, std::nullopt},
      {"a slot whose cost cannot be told alone: no verdict",
       {Untold(0)},
       Room(64 * kMiB),
       "",
       std::nullopt},
      {"a slot whose cost cannot be told does not fit",
       {Untold(0), Argon(1, 1008)},
       Room(435 * kMiB),
       refusal,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const text::Result<std::optional<std::string>> fits = FitsIn(path, c.slots, c.room);
    if (c.error.empty()) {
      // The ASSERT ends the test before the result is dereferenced, since a refusal holds no value
      // to compare.
      ASSERT_TRUE(fits) << c.what << ": " << fits.error().message();
      EXPECT_EQ(*fits, c.note) << c.what;
    } else {
      ASSERT_FALSE(fits) << c.what;
      EXPECT_EQ(fits.error().message(), c.error) << c.what;
    }
  }
}

// The passphrase command in the refusal pastes into a shell as it is.
TEST(FitsIn, NamesTheCommandWithThePathAsOneWordForTheShell) {
  // The space in the path is what calls for the quotes; the path in the test above has none and
  // appears bare. The slot has to cost more than 272 MB, because the advice for cheaper ones names
  // no command.
  const text::Result<std::optional<std::string>> fits =
      FitsIn("/home/ann/my books.chest", {Argon(0, 1008)}, Room(435 * kMiB));
  ASSERT_FALSE(fits);
  EXPECT_TRUE(fits.error().message().ends_with(
      "(mavo-chest passphrase '/home/ann/my books.chest'), and it will unlock in 272 MB"))
      << fits.error().message();
}

// The same chest with a slot whose figure overflows any arithmetic, listed
// before the costly one.
constexpr std::string_view kHostileDump =
    "LUKS header information\nVersion:       \t2\n\nKeyslots:\n"
    "  0: luks2\n\tPBKDF:      argon2id\n\tMemory:     9223372036854775807\n"
    "  1: luks2\n\tPBKDF:      argon2id\n\tMemory:     1048576\n"
    "Tokens:\nDigests:\n";

// The dump is asked of the file itself, handed over open, and weighed
// against what the kernel shows of memory and swap; a file that is not
// dumped gets no verdict here.
TEST(UnlockFits, DumpsTheChestFileAndWeighsItAgainstThisMachine) {
  testing::FixtureTree tree;
  tree.File("/box.chest", "LUKS");
  const std::string chest = tree("/box.chest");
  // A descriptor opened with O_PATH stands for the file but cannot be read from, so the dump has
  // to reach the file through a path made from the descriptor.
  const sys::Fd file(::open(chest.c_str(), O_PATH | O_CLOEXEC));
  // 445440 kB is 435 MiB. The chest's 1 GiB slot needs 1040 MiB with cryptsetup's share: the small
  // swap brings the room to only 735 MiB, the large one to 1459 MiB, which is enough but slow.
  const std::string no_swap = "MemAvailable:  445440 kB\nSwapFree:  0 kB\n";
  const std::string small_swap = "MemAvailable:  445440 kB\nSwapFree:  307200 kB\n";
  const std::string large_swap = "MemAvailable:  445440 kB\nSwapFree:  1048576 kB\n";
  const keepers::Ran costly{std::string(kOneSlotDump), std::nullopt, 0, std::nullopt};
  // In the hostile listing slot 0 has no usable cost, so slot 1 decides and the chest is refused.
  // The failed dump carries an error, which makes LuksDumpOf return nothing: no slots, hence
  // neither a refusal nor a note.
  const struct {
    const char* what;
    std::string meminfo;
    keepers::Ran dump;
    bool refused;
    bool slow;
  } cases[] = {
      {"too little memory", no_swap, costly, true, false},
      {"too little even with the swap", small_swap, costly, true, false},
      {"enough with the swap", large_swap, costly, false, true},
      {"a hostile figure beside a slot too costly", no_swap,
       keepers::Ran{std::string(kHostileDump), std::nullopt, 0, std::nullopt}, true, false},
      {"a dump that fails", no_swap,
       keepers::Ran{"Device /dev/fd/5 is not a valid LUKS device.",
                    text::Error("cryptsetup: Device /dev/fd/5 is not a valid LUKS device."), 1,
                    std::nullopt},
       false, false},
  };
  for (const auto& c : cases) {
    // The prefix handed to UnlockFits points at this tree, so memory is read from the case's own
    // meminfo and not from the machine running the test.
    testing::FixtureTree kernel;
    kernel.File("/proc/meminfo", c.meminfo);
    testing::RecordingRunner runner;
    testing::FakeKeeper keeper;
    const sys::Interrupt interrupt;
    runner.Answer(c.dump);
    // The check has to happen during the run, because the path given to cryptsetup rests on a
    // descriptor that is shared only while the command runs. It compares the files' identities, as
    // that path is not the chest's own name.
    runner.on_run = [&](const testing::Call& call) {
      EXPECT_EQ(sys::IdOf(call.args.back()), sys::IdOf(chest)) << c.what;
    };
    const text::Result<std::optional<std::string>> fits = UnlockFits(
        chest, file.get(),
        Context{testing::ItselfAs(::geteuid()), kernel.prefix(), interrupt, keeper, runner});
    EXPECT_EQ(!fits, c.refused) << c.what;
    // A refusal has no value to look into, so the slow note is checked only where there was a
    // verdict to pass.
    if (fits) {
      EXPECT_EQ(fits->has_value(), c.slow) << c.what;
    }
    // One dump is enough for a verdict; the ASSERT also guards the indexing below.
    ASSERT_EQ(runner.calls.size(), 1u) << c.what;
    EXPECT_EQ(runner.calls[0].program, "cryptsetup");
    ASSERT_EQ(runner.calls[0].args.size(), 2u);
    EXPECT_EQ(runner.calls[0].args[0], "luksDump");
    // Listing the header takes no secret, so nothing may be passed on the command's input; this
    // check comes before any passphrase is asked for.
    EXPECT_FALSE(runner.calls[0].input);
  }
}

}  // namespace
}  // namespace mavo::chest
