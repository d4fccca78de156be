// recovery-key and passphrase run as the built tool against the system's
// real cryptsetup, on the header of a chest file (which needs no
// device-mapper), with marks planted as anyone who may write the file can
// plant them: after each run, cryptsetup itself says which secrets open the
// chest, and that must be what the tool said.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "testing/header_chest.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::StandIns;

constexpr std::string_view kPassphrase = testing::kPassphrase;
constexpr std::string_view kNewPassphrase = testing::kNewPassphrase;
constexpr std::string_view kOldKey = "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567";
constexpr std::string_view kOtherUsers = "another user's own passphrase";

// The key a run showed, when it showed one in full.
std::string ShownKey(const std::string& out) {
  static const std::regex kShown(
      "the recovery key of .*:\n\n    ((?:[2-9A-HJ-NP-Z]{5}-){5}[2-9A-HJ-NP-Z]{5})\n\n"
      "It opens the chest wherever its passphrase is asked for, typed as it is here\n"
      "\\(blanks, dashes and letter case do not matter\\), and gives it a new passphrase\n"
      "when that one is forgotten: mavo-chest passphrase .*\n"
      "Write it down and keep it away from the chest\\. It is shown only this once\\.\n"
      "(The recovery key it had before no longer opens it\\.\n)?");
  std::smatch m;
  return std::regex_match(out, m, kShown) ? m[1].str() : "";
}

// A chest whose header the real cryptsetup made, its passphrase kPassphrase
// in key slot 0, the owner's; the stand-in cryptsetup runs the real one.
void PutHeaderChest(StandIns& stand, const std::string& extra_cryptsetup = "") {
  stand.Program("cryptsetup", extra_cryptsetup + testing::CheapCryptsetup());
  ASSERT_TRUE(testing::FormatHeader(stand.Chest(), kPassphrase));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(stand.Chest().c_str(), static_cast<uid_t>(stand.owner()),
                      static_cast<gid_t>(stand.owner())),
              0);
  }
}

// The recovery key in key slot 1, marked as the tool marks it.
void GiveOldKey(const std::string& chest) {
  ASSERT_TRUE(testing::AddSecret(chest, kPassphrase, kOldKey, 1));
  ASSERT_TRUE(testing::PlantMark(chest, 1));
}

void Replace(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
    text.replace(at, from.size(), to);
  }
}

// A planted mark, or one left behind, never costs the owner the chest and
// never keeps a passphrase the owner meant to retire: the tool says in one
// line what it leaves alone, and before it empties a key slot which one and
// why.
TEST(PlantedMarks, NeverCostTheOwnerTheChestAndAreSaidWhenLeftAlone) {
  SKIP_UNLESS_CRYPTSETUP();
  const std::string checking = "checking the passphrase…";
  // Lines: {chest} stands for the path. A secret that opens the chest
  // afterwards, or does not; {key} is the key the run showed.
  struct Case {
    const char* what;
    std::string command;
    std::function<void(const std::string&)> setup;
    std::string_view given;
    std::vector<std::string> err;
    std::string out;  // for recovery-key: the line after the key, or ""
    std::vector<std::pair<std::string, bool>> opens;
    std::string extra_cryptsetup = "";
  };
  const std::vector<Case> cases = {
      {"recovery-key, a mark on the passphrase's own key slot",
       "recovery-key",
       [](const std::string& chest) { ASSERT_TRUE(testing::PlantMark(chest, 0)); },
       kPassphrase,
       {checking,
        "token 0 marks key slot 0 as the recovery key's, but the passphrase given opens key slot "
        "0: the mark is left alone"},
       "",
       {{std::string(kPassphrase), true}, {"{key}", true}}},
      {"passphrase, a mark on the passphrase's own key slot",
       "passphrase",
       [](const std::string& chest) { ASSERT_TRUE(testing::PlantMark(chest, 0)); },
       kPassphrase,
       {checking,
        "token 0 marks key slot 0 as the recovery key's, but the passphrase given, which is no "
        "recovery key, opens key slot 0: the mark is left alone"},
       "changed. {chest} opens with the new passphrase only.\n",
       {{std::string(kPassphrase), false}, {std::string(kNewPassphrase), true}}},
      {"recovery-key, two marks: the recovery key's and one on the passphrase's key slot",
       "recovery-key",
       [](const std::string& chest) {
         GiveOldKey(chest);
         ASSERT_TRUE(testing::PlantMark(chest, 0));
       },
       kPassphrase,
       {checking,
        "token 1 marks key slot 0 as the recovery key's, but the passphrase given opens key slot "
        "0: the mark is left alone",
        "emptying key slot 1, where the recovery key before this one is…"},
       "The recovery key it had before no longer opens it.\n",
       {{std::string(kPassphrase), true}, {std::string(kOldKey), false}, {"{key}", true}}},
      {"recovery-key given the recovery key, which stays",
       "recovery-key",
       GiveOldKey,
       "abcde fghjk lmnpq rstuv wxyz2 34567",
       {checking,
        "token 0 marks key slot 1 as the recovery key's, but the passphrase given opens key slot "
        "1: the mark is left alone"},
       "",
       {{std::string(kPassphrase), true}, {std::string(kOldKey), true}, {"{key}", true}}},
      // Whoever may write the file may empty any key slot with cryptsetup,
      // no secret asked: a mark gives them nothing more. The owner is told
      // which slot goes before it does.
      {"recovery-key, a mark on another user's key slot",
       "recovery-key",
       [](const std::string& chest) {
         ASSERT_TRUE(testing::AddSecret(chest, kPassphrase, kOtherUsers, 2));
         ASSERT_TRUE(testing::PlantMark(chest, 2));
       },
       kPassphrase,
       {checking, "emptying key slot 2, where the recovery key before this one is…"},
       "The recovery key it had before no longer opens it.\n",
       {{std::string(kPassphrase), true}, {std::string(kOtherUsers), false}, {"{key}", true}}},
      {"passphrase given the recovery key, another user's key slot beside the forgotten one",
       "passphrase",
       [](const std::string& chest) {
         GiveOldKey(chest);
         ASSERT_TRUE(testing::AddSecret(chest, kPassphrase, kOtherUsers, 2));
       },
       kOldKey,
       {checking,
        "the new passphrase is in key slot 3; key slots 0 and 2 are kept: which of them held the "
        "forgotten passphrase the recovery key cannot tell (empty one with: cryptsetup "
        "luksKillSlot {chest} N)"},
       "changed. {chest} opens with the new passphrase, its recovery key and what key slots 0 "
       "and 2 hold.\n",
       {{std::string(kPassphrase), true},
        {std::string(kOtherUsers), true},
        {std::string(kOldKey), true},
        {std::string(kNewPassphrase), true}}},
      {"passphrase given the recovery key, another user's key slot under a mark",
       "passphrase",
       [](const std::string& chest) {
         GiveOldKey(chest);
         ASSERT_TRUE(testing::AddSecret(chest, kPassphrase, kOtherUsers, 2));
         ASSERT_TRUE(testing::PlantMark(chest, 2));
       },
       kOldKey,
       {checking,
        "the new passphrase is in key slot 3; emptying key slot 0, the forgotten one's: it is the "
        "one key slot besides the recovery key's…"},
       "changed. {chest} opens with the new passphrase and its recovery keys.\n",
       {{std::string(kPassphrase), false},
        {std::string(kOtherUsers), true},
        {std::string(kOldKey), true},
        {std::string(kNewPassphrase), true}}},
      {"passphrase given the recovery key, a mark left naming no key slot",
       "passphrase",
       [](const std::string& chest) {
         GiveOldKey(chest);
         ASSERT_TRUE(testing::AddSecret(chest, kPassphrase, kOtherUsers, 2));
         ASSERT_TRUE(testing::PlantMark(chest, 2));
         ASSERT_TRUE(testing::KillSlot(chest, 2));
       },
       kOldKey,
       {checking, "token 1 of type mavo-chest-recovery marks no key slot: it is left alone",
        "the new passphrase is in key slot 2; emptying key slot 0, the forgotten one's: it is the "
        "one key slot besides the recovery key's…"},
       "changed. {chest} opens with the new passphrase and its recovery key.\n",
       {{std::string(kPassphrase), false},
        {std::string(kOldKey), true},
        {std::string(kNewPassphrase), true}}},
      // cryptsetup refuses a header whose token names a key slot it lacks,
      // so the stand-in lists one such beside the real ones: as a header
      // changed between the listing and the change would read.
      {"recovery-key, a mark on a key slot the chest lacks",
       "recovery-key",
       [](const std::string&) {},
       kPassphrase,
       {checking,
        "token 5 marks key slot 1 as the recovery key's, but the chest has no key slot 1: the "
        "mark is left alone"},
       "",
       {{std::string(kPassphrase), true}, {"{key}", true}},
       "if [ \"$1\" = luksDump ]; then\n" + testing::RealCryptsetup() +
           " \"$@\" | sed '/^Tokens:/a\\  5: mavo-chest-recovery\\n\\tKeyslot:    1'\n"
           "  exit 0\n"
           "fi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIns stand;
    PutHeaderChest(stand, c.extra_cryptsetup);
    c.setup(stand.Chest());
    ASSERT_TRUE(std::ofstream(stand.Path("/phrase")) << c.given << "\n");

    const testing::ProgramResult ran = stand.Run({c.command, "box.chest"});

    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::string err;
    for (std::string line : c.err) {
      Replace(line, "{chest}", stand.Chest());
      err += line + "\n";
    }
    EXPECT_EQ(ran.err, err);
    std::string out = c.out;
    Replace(out, "{chest}", stand.Chest());
    const std::string key = ShownKey(ran.out);
    if (c.command == "recovery-key") {
      ASSERT_FALSE(key.empty()) << ran.out;
      EXPECT_TRUE(ran.out.ends_with("only this once.\n" + out)) << ran.out;
    } else {
      EXPECT_EQ(ran.out, out);
    }
    for (auto [secret, opens] : c.opens) {
      if (secret == "{key}") secret = key;
      EXPECT_EQ(testing::Opens(stand.Chest(), secret), opens) << secret;
    }
  }
}

// A key that did not reach standard output is no one's: it is taken out
// again, and the key before it, the passphrase and the header stay as they
// were.
TEST(RecoveryKeyCommand, TakesAKeyItCouldNotShowOutAgainAndKeepsTheOneBefore) {
  SKIP_UNLESS_CRYPTSETUP();
  const auto full = [](testing::ProgramOptions& o) { o.out_file = "/dev/full"; };
  const auto closed = [](testing::ProgramOptions& o) { o.closed = {1}; };
  const auto unread = [](testing::ProgramOptions& o) { o.out_unread = true; };
  const struct {
    std::function<void(testing::ProgramOptions&)> output;
    const char* why;
  } cases[] = {
      {full, "no space left on device"},
      {closed, "bad file descriptor"},
      {unread, "broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIns stand;
    PutHeaderChest(stand);
    GiveOldKey(stand.Chest());
    const testing::Header before = testing::HeaderOf(stand.Chest());

    testing::ProgramOptions options = stand.Options(false);
    c.output(options);
    const testing::ProgramResult ran =
        testing::RunProgram(stand.Argv({"recovery-key", "box.chest"}, false), options);

    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.err,
              "checking the passphrase…\nno — the recovery key could not be shown, and was "
              "taken out again; nothing was changed: write standard output: " +
                  std::string(c.why) + "\n");
    EXPECT_EQ(testing::HeaderOf(stand.Chest()), before);
    EXPECT_TRUE(testing::Opens(stand.Chest(), kPassphrase));
    EXPECT_TRUE(testing::Opens(stand.Chest(), kOldKey));
  }
}

}  // namespace
}  // namespace mavo::cli
