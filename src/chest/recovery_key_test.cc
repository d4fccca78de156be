#include "chest/recovery_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "sys/files.h"
#include "sys/interrupts.h"
#include "sys/spawn.h"
#include "testing/acting_for.h"
#include "testing/fake_keeper.h"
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

// A token of the tool's type naming these key slots.
std::string Mark(int id, const std::vector<int>& slots) {
  std::string token = "  " + std::to_string(id) + ": mavo-chest-recovery\n";
  for (const int slot : slots) token += "\tKeyslot:    " + std::to_string(slot) + "\n";
  return token;
}

// A chest file found closed, its header listed as `dump`; then a runner that
// records what the steps run and what each secret pipe held, and, in
// `events`, each call and each showing of the key in the order they came.
struct Fixture {
  testing::FixtureTree tree;
  testing::FixtureTree kernel;
  testing::RecordingRunner runner;
  sys::Interrupt interrupt;
  testing::FakeKeeper keeper;
  sys::Owner owner = testing::ItselfAs(::geteuid());
  sys::Prefix prefix = kernel.prefix();
  Context context{owner, prefix, interrupt, keeper, runner};
  std::vector<std::string> piped;  // what each /dev/fd/N after the file held
  Lines events;
  Lines said;
  std::string path = tree("/box.chest");
  // Runs as the call with this number (1-based) is made, or as the key is
  // shown (number 0), say to raise a signal.
  std::function<void(std::size_t)> during;

  explicit Fixture(const std::string& dump) {
    tree.File("/box.chest", "LUKS\xba\xbe");
    runner.Succeed(dump);
  }
  ClosedChest Found() {
    text::Result<ClosedChest> chest = ClosedChestAt(path, "give it a recovery key", context);
    EXPECT_TRUE(chest) << chest.error().message();
    runner.calls.clear();
    runner.on_run = [this](const testing::Call& call) {
      for (std::size_t i = 1; i < call.args.size(); ++i) {
        const std::string& arg = call.args[i];
        if (!arg.starts_with("/dev/fd/") || sys::IdOf(arg) == sys::IdOf(path)) continue;
        piped.push_back(sys::ReadFile(arg).value_or("(unreadable)"));
      }
      events.push_back(Line(call));
      if (during) during(runner.calls.size());
    };
    return chest ? std::move(*chest) : ClosedChest{};
  }
  // The call as a line, the chest file as FILE and any other descriptor as
  // PIPE, with what came on its standard input after a bar.
  [[nodiscard]] std::string Line(const testing::Call& call) const {
    EXPECT_EQ(call.group, sys::Group::kOwn) << call.args.front();
    std::string line = call.program;
    for (const std::string& arg : call.args) {
      if (arg.starts_with("/dev/fd/")) {
        line += sys::IdOf(arg) == sys::IdOf(path) ? " FILE" : " PIPE";
      } else {
        line += " " + arg;
      }
    }
    if (call.input) line += " | " + *call.input;
    return line;
  }
  ShowKey Show(text::Result<void> outcome = {}) {
    return [this, outcome] {
      events.emplace_back("SHOW");
      if (during) during(0);
      return outcome;
    };
  }
  Say Says() {
    return [this](std::string_view line) { said.emplace_back(line); };
  }
};

std::string AddKey(int slot, std::string_view unlocking) {
  return "cryptsetup luksAddKey " + std::string(kDerivation) + " --key-file - --new-key-slot " +
         std::to_string(slot) + " FILE PIPE | " + std::string(unlocking);
}
// The recovery key's add, which names the key slot the unlocking secret
// opened.
std::string AddRecovery(int slot, std::string_view unlocking) {
  return "cryptsetup luksAddKey " + std::string(kDerivation) + " --verbose --key-file - " +
         "--new-key-slot " + std::to_string(slot) + " FILE PIPE | " + std::string(unlocking);
}
// What cryptsetup says of an add unlocked through key slot `opened`: the
// slot by number, or, for none, nothing about it.
keepers::Ran Added(std::optional<int> opened) {
  std::string said = opened ? "Key slot " + std::to_string(*opened) + " unlocked.\n" : "";
  return {said + "Key slot 9 created.\nCommand successful.", std::nullopt, 0, std::nullopt};
}
std::string MarkCall(int token, int slot) {
  return "cryptsetup token import --json-file - --token-id " + std::to_string(token) +
         " --key-slot " + std::to_string(slot) +
         R"( FILE | {"type":"mavo-chest-recovery","keyslots":[]})";
}
std::string Kill(int slot) {
  return "cryptsetup luksKillSlot --batch-mode FILE " + std::to_string(slot);
}
std::string Unmark(int token) {
  return "cryptsetup token remove --token-id " + std::to_string(token) + " FILE";
}
const std::string kShow = "SHOW";

// The new key goes into the first free key slot that no token names, is
// marked there and shown, and only then does the one before it go: at every
// moment a secret the owner holds opens the chest.
TEST(SetRecoveryKey, AddsMarksAndShowsTheKeyBeforeItEmptiesTheOneBefore) {
  const struct {
    const char* what;
    std::string dump;
    std::optional<int> opened;
    Lines events;
    std::vector<int> retired;
    Lines said;
  } cases[] = {
      {"the first", Dump({0}), 0, {AddRecovery(1, kPassphrase), MarkCall(0, 1), kShow}, {}, {}},
      {"a second, unlocked by the passphrase",
       Dump({0, 1}, Mark(0, {1})),
       0,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow, Kill(1), Unmark(0)},
       {1},
       {"emptying key slot 1, where the recovery key before this one is…"}},
      {"after a gap in the slots",
       Dump({0, 2}),
       0,
       {AddRecovery(1, kPassphrase), MarkCall(0, 1), kShow},
       {},
       {}},
      {"two marks before it, each of its own",
       Dump({0, 1, 2}, Mark(0, {1}) + Mark(2, {2})),
       0,
       {AddRecovery(3, kPassphrase), MarkCall(1, 3), kShow, Kill(1), Kill(2), Unmark(0), Unmark(2)},
       {1, 2},
       {"emptying key slots 1 and 2, where the recovery key before this one is…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.dump);
    const ClosedChest chest = f.Found();

    f.runner.Answer(Added(c.opened));

    const text::Result<RecoveryKeySet> set =
        SetRecoveryKey(chest, kPassphrase, kKey, f.Show(), f.Says(), f.context);

    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->retired, c.retired);
    EXPECT_EQ(f.events, c.events);
    EXPECT_EQ(f.said, c.said);
    EXPECT_EQ(f.piped, Lines{std::string(kKey)});
  }
}

// A mark is anyone's to add who may write the file: one that names the key
// slot the passphrase given opened, no slot, or one the chest lacks, is left
// alone and said in one line; so is every mark when cryptsetup did not say
// which key slot the passphrase opened.
TEST(SetRecoveryKey, LeavesAloneEveryMarkThatCouldCostTheOwnerTheChest) {
  const struct {
    const char* what;
    std::string dump;
    std::optional<int> opened;
    Lines events;
    Lines said;
  } cases[] = {
      {"naming the opened slot",
       Dump({0}, Mark(0, {0})),
       0,
       {AddRecovery(1, kPassphrase), MarkCall(1, 1), kShow},
       {"token 0 marks key slot 0 as the recovery key's, but the passphrase given opens key slot "
        "0: the mark is left alone"}},
      {"naming the opened slot beside another",
       Dump({0, 1}, Mark(0, {1, 0})),
       0,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow},
       {"token 0 marks key slots 1 and 0 as the recovery key's, but the passphrase given opens "
        "key slot 0: the mark is left alone"}},
      {"naming no slot",
       Dump({0}, Mark(3, {})),
       0,
       {AddRecovery(1, kPassphrase), MarkCall(0, 1), kShow},
       {"token 3 of type mavo-chest-recovery marks no key slot: it is left alone"}},
      {"naming a slot the chest lacks, which the new key must not take",
       Dump({0}, Mark(0, {1})),
       0,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow},
       {"token 0 marks key slot 1 as the recovery key's, but the chest has no key slot 1: the "
        "mark is left alone"}},
      {"beside a sound one",
       Dump({0, 1}, Mark(0, {0}) + Mark(1, {1})),
       0,
       {AddRecovery(2, kPassphrase), MarkCall(2, 2), kShow, Kill(1), Unmark(1)},
       {"token 0 marks key slot 0 as the recovery key's, but the passphrase given opens key slot "
        "0: the mark is left alone",
        "emptying key slot 1, where the recovery key before this one is…"}},
      {"when cryptsetup named no slot",
       Dump({0, 1}, Mark(0, {1})),
       std::nullopt,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow},
       {"token 0 marks key slot 1 as the recovery key's, but cryptsetup did not say which key "
        "slot the secret given opens: the mark is left alone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.dump);
    const ClosedChest chest = f.Found();

    f.runner.Answer(Added(c.opened));

    const text::Result<RecoveryKeySet> set =
        SetRecoveryKey(chest, kPassphrase, kKey, f.Show(), f.Says(), f.context);

    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(f.events, c.events);
    EXPECT_EQ(f.said, c.said);
  }
}

// Whatever fails before the key is shown takes it out again, so the chest
// opens as it did; what cannot be taken out is named.
TEST(SetRecoveryKey, TakesTheNewKeyOutAgainWhenAnythingFailsBeforeItIsShown) {
  const keepers::Ran ok{"", std::nullopt, 0, std::nullopt};
  const keepers::Ran no_key{"No key available with this passphrase.",
                            text::Error("cryptsetup: No key available with this passphrase."), 2,
                            std::nullopt};
  const auto failed = [](const std::string& what) {
    return keepers::Ran{"", text::Error("cryptsetup: " + what), 1, std::nullopt};
  };
  const text::Error full("write standard output: no space left on device");
  const struct {
    const char* what;
    std::vector<keepers::Ran> answers;
    text::Result<void> shown;
    Lines events;
    std::string error;  // {chest} stands for the path
  } cases[] = {
      {"a wrong passphrase",
       {no_key},
       {},
       {AddRecovery(2, "wrong")},
       "the passphrase does not open {chest}; nothing was changed"},
      {"the key not added",
       {failed("Failed to add key.")},
       {},
       {AddRecovery(2, "wrong")},
       "the recovery key could not be added; nothing was changed: cryptsetup: Failed to add key."},
      {"the key not marked",
       {ok, failed("Failed to import token from file.")},
       {},
       {AddRecovery(2, "wrong"), MarkCall(1, 2), Kill(2)},
       "the recovery key could not be marked as one, and was taken out again; nothing was "
       "changed: cryptsetup: Failed to import token from file."},
      {"the key not shown",
       {},
       text::Fail(full),
       {AddRecovery(2, "wrong"), MarkCall(1, 2), kShow, Kill(2), Unmark(1)},
       "the recovery key could not be shown, and was taken out again; nothing was changed: write "
       "standard output: no space left on device"},
      {"the key not shown, nor taken out",
       {ok, ok, failed("Keyslot 2 is busy.")},
       text::Fail(full),
       {AddRecovery(2, "wrong"), MarkCall(1, 2), kShow, Kill(2)},
       "the recovery key could not be shown: write standard output: no space left on device; its "
       "key slot 2 could not be emptied again (cryptsetup: Keyslot 2 is busy.), so {chest} opens "
       "as it did, and with the new one as well"},
      {"the key not shown, and its mark left",
       {ok, ok, ok, failed("Token 1 is busy.")},
       text::Fail(full),
       {AddRecovery(2, "wrong"), MarkCall(1, 2), kShow, Kill(2), Unmark(1)},
       "the recovery key could not be shown: write standard output: no space left on device; its "
       "key slot 2 was emptied again, but its mark, token 1, could not be removed (cryptsetup: "
       "Token 1 is busy.); {chest} opens as it did"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(Dump({0, 1}, Mark(0, {1})));
    const ClosedChest chest = f.Found();
    for (const keepers::Ran& answer : c.answers) f.runner.Answer(answer);

    const text::Result<RecoveryKeySet> set =
        SetRecoveryKey(chest, "wrong", kKey, f.Show(c.shown), f.Says(), f.context);

    ASSERT_FALSE(set);
    std::string want = c.error;
    if (const std::size_t at = want.find("{chest}"); at != std::string::npos) {
      want.replace(at, 7, f.path);
    }
    EXPECT_EQ(set.error().message(), want);
    EXPECT_EQ(f.events, c.events);
  }
}

// Once the key is shown it is the owner's: the one before it goes whatever
// comes, and what could not go is named with what opens the chest.
TEST(SetRecoveryKey, SaysWhatOpensTheChestWhenTheKeyBeforeItStays) {
  const keepers::Ran ok{"", std::nullopt, 0, std::nullopt};
  const keepers::Ran busy{"", text::Error("cryptsetup: busy"), 1, std::nullopt};
  const struct {
    std::vector<keepers::Ran> answers;
    Lines events;
    std::string error;  // {chest} stands for the path
  } cases[] = {
      {{Added(0), ok, busy},
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow, Kill(1)},
       "{chest} opens with the passphrase given and the new recovery key, and still with the one "
       "before it: its key slot 1 could not be emptied: cryptsetup: busy"},
      {{Added(0), ok, ok, busy},
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow, Kill(1), Unmark(0)},
       "the recovery key before this one no longer opens {chest}, but its mark, token 0, could "
       "not be removed: cryptsetup: busy"},
  };
  for (const auto& c : cases) {
    Fixture f(Dump({0, 1}, Mark(0, {1})));
    const ClosedChest chest = f.Found();
    for (const keepers::Ran& answer : c.answers) f.runner.Answer(answer);

    const text::Result<RecoveryKeySet> set =
        SetRecoveryKey(chest, kPassphrase, kKey, f.Show(), f.Says(), f.context);

    ASSERT_FALSE(set);
    std::string want = c.error;
    want.replace(want.find("{chest}"), 7, f.path);
    EXPECT_EQ(set.error().message(), want);
    EXPECT_EQ(f.events, c.events);
  }
}

// An interrupt is taken between the steps: before the key is shown it takes
// the key out again; once it is shown, the change is finished first.
TEST(SetRecoveryKey, AnInterruptBeforeTheShowTakesTheKeyOutAndOneAfterItWaits) {
  const struct {
    const char* what;
    std::size_t at;  // the call during which it comes; 0: while the key is shown
    Lines events;
    std::string error;  // empty: set
  } cases[] = {
      {"while the key is added",
       1,
       {AddRecovery(2, kPassphrase), Kill(2)},
       "interrupted; nothing was changed"},
      {"while it is marked",
       2,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), Kill(2), Unmark(1)},
       "interrupted; nothing was changed"},
      {"while it is shown",
       0,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow, Kill(1), Unmark(0)},
       ""},
      {"while the one before goes",
       3,
       {AddRecovery(2, kPassphrase), MarkCall(1, 2), kShow, Kill(1), Unmark(0)},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(Dump({0, 1}, Mark(0, {1})));
    const ClosedChest chest = f.Found();
    f.during = [&](std::size_t call) {
      if (call == c.at) (void)::raise(SIGTERM);
    };
    f.runner.Answer(Added(0));

    const text::Result<RecoveryKeySet> set =
        SetRecoveryKey(chest, kPassphrase, kKey, f.Show(), f.Says(), f.context);

    EXPECT_EQ(f.interrupt.Signal(), SIGTERM);
    EXPECT_EQ(set ? "" : set.error().message(), c.error);
    EXPECT_EQ(f.events, c.events);
  }
}

// Given the recovery key, the passphrase command puts the new passphrase in
// a free key slot and empties the forgotten one's: the one key slot that no
// mark names. Of several, it empties none, and says so; the recovery key
// opens the chest as before.
TEST(ChangePassphrase, GivenTheRecoveryKeyReplacesTheOnePassphraseItCanTellAndKeepsTheKey) {
  const struct {
    const char* what;
    std::string dump;
    int opened;
    Lines calls;
    Lines said;
    int recovery_keys;
    std::vector<int> kept;
  } cases[] = {
      {"the passphrase's slot before the key's",
       Dump({0, 1}, Mark(0, {1})),
       1,
       {AddKey(2, kKey), Kill(0)},
       {"the new passphrase is in key slot 2; emptying key slot 0, the forgotten one's: it is the "
        "one key slot besides the recovery key's…"},
       1,
       {}},
      {"the passphrase's slot after the key's",
       Dump({0, 1}, Mark(0, {0})),
       0,
       {AddKey(2, kKey), Kill(1)},
       {"the new passphrase is in key slot 2; emptying key slot 1, the forgotten one's: it is the "
        "one key slot besides the recovery key's…"},
       1,
       {}},
      {"another user's passphrase beside the forgotten one",
       Dump({0, 1, 3}, Mark(0, {1})),
       1,
       {AddKey(2, kKey)},
       {"the new passphrase is in key slot 2; key slots 0 and 3 are kept: which of them held the "
        "forgotten passphrase the recovery key cannot tell (empty one with: cryptsetup "
        "luksKillSlot {chest} N)"},
       1,
       {0, 3}},
      {"another user's passphrase under a mark",
       Dump({0, 1, 3}, Mark(0, {1}) + Mark(1, {3})),
       1,
       {AddKey(2, kKey), Kill(0)},
       {"the new passphrase is in key slot 2; emptying key slot 0, the forgotten one's: it is the "
        "one key slot besides the recovery key's…"},
       2,
       {}},
      {"a mark on a slot the chest lacks",
       Dump({0, 1}, Mark(0, {1}) + Mark(1, {4})),
       1,
       {AddKey(2, kKey), Kill(0)},
       {"token 1 marks key slot 4 as the recovery key's, but the chest has no key slot 4: the mark "
        "is left alone",
        "the new passphrase is in key slot 2; emptying key slot 0, the forgotten one's: it is the "
        "one key slot besides the recovery key's…"},
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.dump);
    const ClosedChest chest = f.Found();

    const text::Result<PassphraseChanged> changed =
        ChangePassphrase(chest, kKey, c.opened, kFresh, f.Says(), f.context);

    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(f.events, c.calls);
    Lines said = c.said;
    for (std::string& line : said) {
      if (const std::size_t at = line.find("{chest}"); at != std::string::npos) {
        line.replace(at, 7, f.path);
      }
    }
    EXPECT_EQ(f.said, said);
    EXPECT_EQ(changed->recovery_keys, c.recovery_keys);
    EXPECT_EQ(changed->kept, c.kept);
    EXPECT_EQ(f.piped, Lines{std::string(kFresh)});
  }
}

// The recovery path is taken only for what has the printed form of a
// recovery key and opened a key slot that a mark names: a passphrase whose
// key slot a planted mark names is changed in place, and stops opening the
// chest.
TEST(ChangePassphrase, TakesTheWayBackOnlyForARecoveryKeyThatOpenedAMarkedSlot) {
  const std::string change =
      "cryptsetup luksChangeKey " + std::string(kDerivation) + " --key-file - FILE PIPE | ";
  const struct {
    const char* what;
    std::string dump;
    std::string_view current;
    std::optional<int> opened;
    Lines calls;
    Lines said;
    int recovery_keys;
    std::vector<int> kept;
  } cases[] = {
      {"the passphrase",
       Dump({0, 1}, Mark(0, {1})),
       kPassphrase,
       0,
       {change + std::string(kPassphrase)},
       {},
       1,
       {}},
      {"the passphrase, its slot marked",
       Dump({0}, Mark(0, {0})),
       kPassphrase,
       0,
       {change + std::string(kPassphrase)},
       {"token 0 marks key slot 0 as the recovery key's, but the passphrase given, which is no "
        "recovery key, opens key slot 0: the mark is left alone"},
       0,
       {}},
      {"a key-shaped passphrase in an unmarked slot",
       Dump({0, 1}, Mark(0, {1})),
       kKey,
       0,
       {change + std::string(kKey)},
       {},
       1,
       {}},
      {"the passphrase beside another user's",
       Dump({0, 1, 2}, Mark(0, {1})),
       kPassphrase,
       0,
       {change + std::string(kPassphrase)},
       {},
       1,
       {2}},
      {"the recovery key, though cryptsetup named no slot",
       Dump({0, 1}, Mark(0, {1})),
       kKey,
       std::nullopt,
       {change + std::string(kKey)},
       {"token 0 marks key slot 1 as the recovery key's, but cryptsetup did not say which key "
        "slot the secret given opens: the mark is left alone"},
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.dump);
    const ClosedChest chest = f.Found();

    const text::Result<PassphraseChanged> changed =
        ChangePassphrase(chest, c.current, c.opened, kFresh, f.Says(), f.context);

    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(f.events, c.calls);
    EXPECT_EQ(f.said, c.said);
    EXPECT_EQ(changed->recovery_keys, c.recovery_keys);
    EXPECT_EQ(changed->kept, c.kept);
    EXPECT_EQ(changed->known, c.opened.has_value());
  }
}

// Given the recovery key, a failure or an interrupt before the forgotten
// passphrase's slot is emptied takes the new one out again.
TEST(ChangePassphrase, GivenTheRecoveryKeyTakesTheNewPassphraseOutWhenStoppedBeforeTheEnd) {
  const keepers::Ran ok{"", std::nullopt, 0, std::nullopt};
  const keepers::Ran busy{"", text::Error("cryptsetup: busy"), 1, std::nullopt};
  const struct {
    const char* what;
    std::vector<keepers::Ran> answers;
    bool interrupted;
    Lines calls;
    std::string error;  // {chest} stands for the path
  } cases[] = {
      {"interrupted while it is added",
       {},
       true,
       {AddKey(2, kKey), Kill(2)},
       "interrupted; nothing was changed"},
      {"interrupted, and it cannot be taken out",
       {ok, busy},
       true,
       {AddKey(2, kKey), Kill(2)},
       "interrupted; the new passphrase's key slot 2 could not be emptied again (cryptsetup: "
       "busy), so {chest} opens as it did, and with the new one as well"},
      {"the forgotten one's slot not emptied",
       {ok, busy},
       false,
       {AddKey(2, kKey), Kill(0)},
       "the new passphrase and the recovery key open {chest}, and so does the forgotten "
       "passphrase still: its key slot 0 could not be emptied: cryptsetup: busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(Dump({0, 1}, Mark(0, {1})));
    const ClosedChest chest = f.Found();
    for (const keepers::Ran& answer : c.answers) f.runner.Answer(answer);
    f.during = [&](std::size_t call) {
      if (c.interrupted && call == 1) (void)::raise(SIGINT);
    };

    const text::Result<PassphraseChanged> changed =
        ChangePassphrase(chest, kKey, 1, kFresh, f.Says(), f.context);

    ASSERT_FALSE(changed);
    std::string want = c.error;
    if (const std::size_t at = want.find("{chest}"); at != std::string::npos) {
      want.replace(at, 7, f.path);
    }
    EXPECT_EQ(changed.error().message(), want);
    EXPECT_EQ(f.events, c.calls);
  }
}

TEST(CheckPassphrase, NamesTheKeySlotCryptsetupSaysItOpened) {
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
    f.runner.on_run = nullptr;
    f.runner.Succeed(c.output);
    const text::Result<std::optional<int>> opened = CheckPassphrase(chest, kPassphrase, f.context);
    ASSERT_TRUE(opened) << c.output;
    EXPECT_EQ(*opened, c.slot) << c.output;
    ASSERT_EQ(f.runner.calls.size(), 1u);
    EXPECT_EQ(f.runner.calls[0].args[2], "--verbose");
  }
}

}  // namespace
}  // namespace mavo::chest
