// Every command, run with its standard output on a full device or closed,
// and with each standard stream closed: a line that standard output does not
// take ends the command with a failure said on standard error, and a stream
// it was started without is no number for a pipe of its own to take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "testing/header_chest.h"
#include "testing/stand_ins.h"

namespace mavo::cli {
namespace {

using testing::StandIns;

// A chest whose header the real cryptsetup made, the owner's: the ordinary
// user's, or the one root works for.
void PutHeaderChest(StandIns& stand, bool as_user) {
  ASSERT_TRUE(testing::FormatHeader(stand.Chest(), testing::kPassphrase));
  if (::geteuid() != 0) return;
  const auto uid = static_cast<uid_t>(as_user ? testing::kUser : stand.owner());
  ASSERT_EQ(::chown(stand.Chest().c_str(), uid, uid), 0);
}

struct Command {
  std::vector<std::string> args;
  bool as_user = true;  // the desktop's stand-ins, or root for the owner
  std::function<void(StandIns&)> setup;
  std::string shown;    // how its result begins on standard output
  std::string unshown;  // what its last line says when that did not go out; {why}
};

TEST(StandardStreams, EveryCommandFailsWhenItsResultIsNotWrittenAndHangsOnNoneClosed) {
  SKIP_UNLESS_CRYPTSETUP();
  const std::string no_write = "write standard output: {why}";
  // passphrase and recovery-key change the header with the real cryptsetup;
  // the others have the stand-ins' steps.
  const auto header = [](StandIns& stand) {
    stand.Program("cryptsetup", testing::CheapCryptsetup());
    PutHeaderChest(stand, true);
  };
  const auto chest = [](const StandIns& stand) { stand.PutChest(); };
  std::vector<Command> commands = {
      {{"help"}, true, nullptr, std::string(UsageText()), no_write},
      {{"--version"}, true, nullptr, "mavo-chest ", no_write},
      {{"status"}, true, nullptr, "", no_write},
      {{"make", "box.chest", "--size", "128M"}, true, nullptr, "made. ", no_write},
      {{"open", "box.chest"}, true, chest, "open at ", no_write},
      {{"passphrase", "box.chest"},
       true,
       header,
       "changed. ",
       "the passphrase was changed, and {chest} opens with the new passphrase only; but " +
           no_write},
      {{"recovery-key", "box.chest"},
       true,
       header,
       "the recovery key of ",
       "the recovery key could not be shown, and was taken out again; nothing was changed: " +
           no_write},
  };
  // Only root attaches a loop device for real, for close and enter's close
  // to find; root runs the ledger program only for an owner the password
  // database knows, itself for one.
  if (::geteuid() == 0 && !testing::RealLosetup().empty()) {
    commands.push_back({{"close", "box.chest"},
                        false,
                        [](StandIns& stand) {
                          stand.PutChest();
                          (void)stand.AttachChest();
                        },
                        "closed. ",
                        no_write});
    commands.push_back({{"enter", "box.chest"},
                        false,
                        [](StandIns& stand) {
                          stand.OwnedBy(std::nullopt);
                          stand.PutChest();
                        },
                        "closed. ",
                        no_write});
  }
  const struct {
    const char* what;
    std::function<void(testing::ProgramOptions&)> set;
    std::string why;  // empty: the command succeeds
  } streams[] = {
      {"standard output full", [](testing::ProgramOptions& o) { o.out_file = "/dev/full"; },
       "no space left on device"},
      {"standard output closed", [](testing::ProgramOptions& o) { o.closed = {1}; },
       "bad file descriptor"},
      {"standard input closed", [](testing::ProgramOptions& o) { o.closed = {0}; }, ""},
      {"standard error closed", [](testing::ProgramOptions& o) { o.closed = {2}; }, ""},
      {"standard input and error closed",
       [](testing::ProgramOptions& o) {
         o.closed = {0, 2};
       },
       ""},
  };
  for (const Command& c : commands) {
    for (const auto& s : streams) {
      SCOPED_TRACE(c.args.front() + ", " + s.what);
      StandIns stand;
      if (c.setup) c.setup(stand);
      testing::ProgramOptions options = stand.Options(c.as_user);
      s.set(options);

      const testing::ProgramResult ran =
          testing::RunProgram(stand.Argv(c.args, c.as_user), options);

      if (s.why.empty()) {
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        EXPECT_TRUE(ran.out.starts_with(c.shown)) << ran.out;
        continue;
      }
      EXPECT_EQ(ran.exit_code, 1);
      std::string line = c.unshown;
      line.replace(line.find("{why}"), 5, s.why);
      if (const std::size_t at = line.find("{chest}"); at != std::string::npos) {
        line.replace(at, 7, stand.Chest());
      }
      EXPECT_TRUE(ran.err.ends_with("no — " + line + "\n")) << ran.err;
      EXPECT_EQ(ran.out, "");
    }
  }
}

}  // namespace
}  // namespace mavo::cli
