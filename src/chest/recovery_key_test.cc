/*
 * Checks which cryptsetup commands, in which order, setting a recovery key and changing a
 * passphrase come down to for a given header. Fixture feeds a made-up luksDump listing through
 * ClosedChestAt, so the key slots and tokens the code acts on are parsed from text as in real use.
 * After that the runner records each step, and Calls writes the steps as lines to compare with the
 * expected ones. Secrets are checked by route: standard input shows after the bar in a line, and
 * what came through a pipe is kept in piped. No header changes here, so the listing stays as it
 * was when the chest was found.
 */
#include "chest/recovery_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/files.h"
#include "sys/process.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"

namespace mavo::chest {
namespace {

using Lines = std::vector<std::string>;

// The three secrets differ, so a line or a pipe that holds the wrong one shows at once.
constexpr std::string_view kPassphrase = "old passphrase";
constexpr std::string_view kKey = "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567";
constexpr std::string_view kFresh = "new passphrase";
constexpr char kDerivation[] =
    "--pbkdf argon2id --pbkdf-memory 262144 --pbkdf-force-iterations 4 --pbkdf-parallel 4";

// A header's listing with these key slots, the tokens after them.
std::string Dump(const std::vector<int>& slots, std::string_view tokens = "") {
  // Tokens come between the key slots and the digests, as in a real listing. The digest is
  // numbered 0 too, so a parser that ran past its section would find a key slot or token that is
  // not there.
  std::string dump = "LUKS header information\nVersion:       \t2\n\nKeyslots:\n";
  for (const int slot : slots) {
    dump += "  " + std::to_string(slot) + ": luks2\n\tPBKDF:      argon2id\n\tMemory:     262144\n";
  }
  return dump + "Tokens:\n" + std::string(tokens) + "Digests:\n  0: pbkdf2\n";
}

// Token 0 marks key slot 1. The numbers differ on purpose: emptying the slot must name 1 and
// removing the token must name 0, so a mix-up of the two would show.
constexpr char kRecoveryIn1[] = "  0: mavo-chest-recovery\n\tKeyslot:    1\n";

// A chest file found closed, its header listed as `dump`; then a runner that
// records what the steps run and what each secret pipe held.
struct Fixture {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  testing::RecordingRunner runner;
  std::vector<std::string> piped;  // what each /dev/fd/N after the file held
  std::string path = tree("/box.chest");

  // Two answers for the two questions of ClosedChestAt: success for isLuks, then the listing for
  // luksDump. Found uses them up, so a test queues its own answers after calling it.
  explicit Fixture(const std::string& dump) {
    tree.File("/box.chest", "LUKS\xba\xbe");
    runner.Succeed();
    runner.Succeed(dump);
  }
  ClosedChest Found() {
    text::Result<ClosedChest> chest = ClosedChestAt(path, testing::ItselfAs(::geteuid()), runner,
                                                    "give it a recovery key", kernel.root());
    EXPECT_TRUE(chest) << chest.error().message();
    // Forgets the two finding calls, and sets the hook only now, so that calls and piped hold the
    // tested steps alone.
    runner.calls.clear();
    runner.on_run = [this](const testing::Call& call) {
      for (std::size_t i = 1; i < call.args.size(); ++i) {
        const std::string& arg = call.args[i];
        // What is left after this is a secret's pipe. It is read during the call, since a pipe
        // yields its bytes once and is closed when the step is over.
        if (!arg.starts_with("/dev/fd/") || sys::IdOf(arg) == sys::IdOf(path)) continue;
        piped.push_back(sys::ReadFile(arg).value_or("(unreadable)"));
      }
    };
    // EXPECT_TRUE does not stop the test, so a chest that was not found must not be dereferenced;
    // an empty one is returned and the checks that follow fail in their turn.
    return chest ? std::move(*chest) : ClosedChest{};
  }
  // Each call as a line, the chest file as FILE and any other descriptor as
  // PIPE, with what came on its standard input after a bar.
  [[nodiscard]] Lines Calls() const {
    Lines lines;
    for (const testing::Call& call : runner.calls) {
      // Checked for every step here, so each test that compares Calls also proves that its steps
      // ran out of the terminal's reach.
      EXPECT_EQ(call.group, sys::Group::kOwn) << call.args.front();
      std::string line = call.program;
      for (const std::string& arg : call.args) {
        if (arg.starts_with("/dev/fd/")) {
          // Looked up after the steps have run, so the ClosedChest must still be alive: its
          // descriptor is what makes the name lead to the chest file. The pipe is closed by then,
          // and its name no longer leads there.
          line += sys::IdOf(arg) == sys::IdOf(path) ? " FILE" : " PIPE";
        } else {
          line += " " + arg;
        }
      }
      if (call.input) line += " | " + *call.input;
      lines.push_back(line);
    }
    return lines;
  }
};

// For slot 1 and the passphrase the line ends in "--new-key-slot 1 FILE PIPE | old passphrase":
// the unlocking secret on standard input, the new one in the pipe.
std::string AddKey(int slot, std::string_view unlocking) {
  return "cryptsetup luksAddKey " + std::string(kDerivation) + " --key-file - --new-key-slot " +
         std::to_string(slot) + " FILE PIPE | " + std::string(unlocking);
}
// The token's own list of key slots is empty; --key-slot is what ties it to the slot.
std::string Mark(int slot) {
  return "cryptsetup token import --json-file - --key-slot " + std::to_string(slot) +
         R"( FILE | {"type":"mavo-chest-recovery","keyslots":[]})";
}

// The new key goes into the first free key slot, is marked there, and only
// then does the one before it go: at every moment some key opens the chest.
TEST(SetRecoveryKey, AddsAndMarksTheKeyThenTakesOutTheOneBefore) {
  // The second case in full: slots 0 and 1 are taken, so the key goes into 2 and is marked there,
  // then slot 1 is emptied and token 0 removed. With slots 0 and 2 taken, the gap at 1 is filled
  // first.
  const struct {
    const char* what;
    std::string dump;
    Lines calls;
    bool replaced;
  } cases[] = {
      {"the first", Dump({0}), {AddKey(1, kPassphrase), Mark(1)}, false},
      {"a second, unlocked by the passphrase",
       Dump({0, 1}, kRecoveryIn1),
       {AddKey(2, kPassphrase), Mark(2), "cryptsetup luksKillSlot --batch-mode FILE 1",
        "cryptsetup token remove --token-id 0 FILE"},
       true},
      {"after a gap in the slots", Dump({0, 2}), {AddKey(1, kPassphrase), Mark(1)}, false},
  };
  for (const auto& c : cases) {
    Fixture f(c.dump);
    const ClosedChest chest = f.Found();

    const text::Result<RecoveryKeySet> set = SetRecoveryKey(chest, kPassphrase, kKey, f.runner);

    ASSERT_TRUE(set) << c.what << ": " << set.error().message();
    EXPECT_EQ(set->replaced, c.replaced) << c.what;
    EXPECT_EQ(set->old_left, "") << c.what;
    EXPECT_EQ(f.Calls(), c.calls) << c.what;
    EXPECT_EQ(f.piped, Lines{std::string(kKey)}) << c.what;
  }
}

TEST(SetRecoveryKey, ChangesNothingForAWrongPassphraseAndTakesBackAKeyItCouldNotMark) {
  {
    Fixture f(Dump({0}));
    const ClosedChest chest = f.Found();
    // The 2 is the exit code that is read as a wrong passphrase; the words of the error play no
    // part in that.
    f.runner.Refuse("", "cryptsetup: No key available with this passphrase.", 2);
    const text::Result<RecoveryKeySet> set = SetRecoveryKey(chest, "wrong", kKey, f.runner);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(),
              "the passphrase does not open " + f.path + "; nothing was changed");
    // One call: a refused unlock leaves nothing to mark or to take back.
    EXPECT_EQ(f.Calls(), Lines{AddKey(1, "wrong")});
  }
  {
    Fixture f(Dump({0, 1}, kRecoveryIn1));
    const ClosedChest chest = f.Found();
    // Answers in the order of the steps: the key is added, then marking it fails. The step that
    // takes it out again gets the runner's default success.
    f.runner.Succeed();
    f.runner.Refuse("", "cryptsetup: Failed to import token from file.");
    const text::Result<RecoveryKeySet> set = SetRecoveryKey(chest, kPassphrase, kKey, f.runner);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(),
              "the recovery key could not be marked as one, and was taken out again; nothing "
              "was changed: cryptsetup: Failed to import token from file.");
    // Slot 2, the new key's, is the one emptied. Slot 1 and token 0 stay, so the recovery key from
    // before goes on opening the chest.
    EXPECT_EQ(f.Calls(), (Lines{AddKey(2, kPassphrase), Mark(2),
                                "cryptsetup luksKillSlot --batch-mode FILE 2"}));
  }
}

// Given the recovery key, the passphrase command replaces the passphrase's
// key slot and keeps the recovery key's; given the passphrase, it rewrites
// the passphrase's own slot, as it always has.
TEST(ChangePassphrase, GivenTheRecoveryKeyReplacesThePassphraseAndKeepsTheKey) {
  // The slot that was opened decides the way. If a recovery token names it, fresh goes into a free
  // slot and every old slot but the recovery key's is emptied: with slots 0, 1 and 3 and the token
  // on 0, fresh takes 2, then 1 and 3 go. Any other slot, or none named, means a single
  // luksChangeKey.
  const struct {
    const char* what;
    std::string dump;
    std::optional<int> opened;
    std::string_view current;
    Lines calls;
  } cases[] = {
      {"by the recovery key",
       Dump({0, 1}, kRecoveryIn1),
       1,
       kKey,
       {AddKey(2, kKey), "cryptsetup luksKillSlot --batch-mode FILE 0"}},
      {"by the recovery key, the passphrase's slot after it",
       Dump({0, 1, 3}, "  0: mavo-chest-recovery\n\tKeyslot:    0\n"),
       0,
       kKey,
       {AddKey(2, kKey), "cryptsetup luksKillSlot --batch-mode FILE 1",
        "cryptsetup luksKillSlot --batch-mode FILE 3"}},
      {"by the passphrase",
       Dump({0, 1}, kRecoveryIn1),
       0,
       kPassphrase,
       {"cryptsetup luksChangeKey " + std::string(kDerivation) + " --key-file - FILE PIPE | " +
        std::string(kPassphrase)}},
      {"by a slot cryptsetup did not name",
       Dump({0, 1}, kRecoveryIn1),
       std::nullopt,
       kPassphrase,
       {"cryptsetup luksChangeKey " + std::string(kDerivation) + " --key-file - FILE PIPE | " +
        std::string(kPassphrase)}},
  };
  for (const auto& c : cases) {
    Fixture f(c.dump);
    const ClosedChest chest = f.Found();

    const text::Result<void> changed =
        ChangePassphrase(chest, c.current, c.opened, kFresh, f.runner);

    ASSERT_TRUE(changed) << c.what << ": " << changed.error().message();
    EXPECT_EQ(f.Calls(), c.calls) << c.what;
    // Both ways send just the new passphrase through a pipe; the current secret is in the expected
    // lines, after the bar.
    EXPECT_EQ(f.piped, Lines{std::string(kFresh)}) << c.what;
  }
}

TEST(CheckPassphrase, NamesTheKeySlotCryptsetupSaysItOpened) {
  // The line may stand anywhere in the output. When it is missing or holds no number the
  // passphrase still counts as right, and only the slot is unknown.
  const struct {
    const char* output;
    std::optional<int> slot;
  } cases[] = {
      {"No usable token is available.\nKey slot 3 unlocked.\nCommand successful.\n", 3},
      {"Key slot 0 unlocked.\n", 0},
      {"Command successful.\n", std::nullopt},
      {"Key slot x unlocked.\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f(Dump({0}));
    const ClosedChest chest = f.Found();
    f.runner.Succeed(c.output);
    const text::Result<std::optional<int>> opened = CheckPassphrase(chest, kPassphrase, f.runner);
    ASSERT_TRUE(opened) << c.output;
    EXPECT_EQ(*opened, c.slot) << c.output;
    ASSERT_EQ(f.runner.calls.size(), 1u);
    // Without --verbose cryptsetup does not print which key slot it unlocked.
    EXPECT_EQ(f.runner.calls[0].args[2], "--verbose");
  }
}

}  // namespace
}  // namespace mavo::chest
