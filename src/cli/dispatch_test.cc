#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "chest/discovery.h"
#include "cli/usage.h"
#include "cli/version.h"
#include "testing/run_program.h"
#include "testing/this_machine.h"

namespace mavo::cli {
namespace {

using testing::ProgramResult;
using testing::RunProgram;

ProgramResult RunTool(std::vector<std::string> words) {
  words.insert(words.begin(), MAVO_CHEST_BINARY);
  return RunProgram(words);
}

std::string Describe(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

// The command list: every line that shows how to run a command.
std::vector<std::string> CommandLines() {
  std::vector<std::string> lines;
  const std::string_view text = UsageText();
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line(text.substr(start, end - start));
    if (line.starts_with("  mavo-chest ")) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(Usage, ShowsEveryCommandTheToolRunsAndNoOther) {
  std::vector<std::string> shown;
  for (const std::string& line : CommandLines()) {
    const std::size_t word = line.find_first_not_of(' ', std::string_view("  mavo-chest ").size());
    shown.push_back(line.substr(word, line.find(' ', word) - word));
  }
  const std::vector<std::string_view> runs = CommandWords();
  EXPECT_EQ(shown, std::vector<std::string>(runs.begin(), runs.end()));
  for (const std::string& word : shown) {
    const ProgramResult r = RunTool({word, "--no-such-flag"});
    EXPECT_FALSE(r.err.starts_with("unknown command")) << word << ": " << r.err;
  }
}

TEST(Usage, LinesUpTheCommandsAndEndsWithALineFeed) {
  const std::vector<std::string> lines = CommandLines();
  ASSERT_FALSE(lines.empty());
  // The descriptions begin in one column, after at least two blanks.
  const std::size_t column = lines.front().find("   ") + 3;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_not_of(' ', line.find("  ", 2)), column) << line;
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_TRUE(UsageText().ends_with(".\n"));
}

TEST(Dispatch, WithoutACommandWordWritesOnlyTheUsageAndEndsWithTwo) {
  const ProgramResult r = RunTool({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, UsageText());
}

// Asked for, the usage goes to standard output, where a pager takes it.
TEST(Dispatch, HelpWritesTheUsageOnStandardOutputAndSucceedsWhateverFollows) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"help"}, {"-h"}, {"--help"}, {"help", "me"}, {"-h", "status"}, {"--help", "", "x"}}) {
    const ProgramResult r = RunTool(words);
    EXPECT_EQ(r.exit_code, 0) << Describe(words);
    EXPECT_EQ(r.out, UsageText()) << Describe(words);
    EXPECT_EQ(r.err, "") << Describe(words);
  }
}

TEST(Dispatch, VersionSaysWhichVersionInOneLineWhateverFollows) {
  ASSERT_FALSE(kVersion.empty());
  ASSERT_EQ(kVersion.find_first_not_of("0123456789."), std::string_view::npos) << kVersion;
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--version"}, {"--version", "status"}, {"--version", "--help"}}) {
    const ProgramResult r = RunTool(words);
    EXPECT_EQ(r.exit_code, 0) << Describe(words);
    EXPECT_EQ(r.out, "mavo-chest " + std::string(kVersion) + "\n") << Describe(words);
    EXPECT_EQ(r.err, "") << Describe(words);
  }
}

TEST(Dispatch, NamesAnUnknownCommandQuotedBeforeTheUsage) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"HELP", "\"HELP\""},
      {"Status", "\"Status\""},
      {"stat", "\"stat\""},
      {"--h", "\"--h\""},
      {"", "\"\""},
      {"make ", "\"make \""},
      {"a\nb", "\"a\\nb\""},
      {"\"x\"", "\"\\\"x\\\"\""},
      {"-v", "\"-v\""},
      {"--Version", "\"--Version\""},
      {"version", "\"version\""},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunTool({c.word, "status"});
    EXPECT_EQ(r.exit_code, 2) << c.word;
    EXPECT_EQ(r.out, "") << c.word;
    EXPECT_EQ(r.err, "unknown command " + std::string(c.quoted) + "\n\n" + std::string(UsageText()))
        << c.word;
  }
}

// What status prints is the kernel's list, read afresh; the words after
// "status" change nothing. Another chest opened or closed meanwhile (a
// person's, not a test's: the tests that attach loop devices run one at a
// time) changes the list, so a comparison counts only when the list held
// still around it; the room of a mounted chest changes with every file
// written in it, so only its form is compared.
TEST(Dispatch, StatusPrintsTheSameWhateverWordsFollowIt) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"status", "extra"}, {"status", "--help", "/x.chest"}}) {
    SCOPED_TRACE(Describe(words));
    for (int attempt = 1;; ++attempt) {
      const std::vector<chest::Opened> before = chest::Openings(testing::ThisMachine());
      const ProgramResult plain = RunTool({"status"});
      const ProgramResult with_words = RunTool(words);
      if (chest::Openings(testing::ThisMachine()) != before && attempt < 5) continue;
      EXPECT_EQ(plain.exit_code, 0);
      EXPECT_EQ(plain.err, "");
      if (before.empty()) {
        EXPECT_EQ(plain.out, "nothing is open.\n");
      }
      EXPECT_EQ(with_words.exit_code, plain.exit_code);
      EXPECT_EQ(with_words.err, plain.err);
      static const std::regex kRoom(", room for [0-9]+(\\.[0-9])? (bytes?|[KMGT]B)\n");
      EXPECT_EQ(std::regex_replace(with_words.out, kRoom, ", room for N\n"),
                std::regex_replace(plain.out, kRoom, ", room for N\n"));
      break;
    }
  }
}

TEST(Dispatch, EndsAFailedCommandWithOneNoLineAndStatusOne) {
  // close without a file fails whatever the handler's own wording.
  const ProgramResult r = RunTool({"close"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("no \u2014 ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(FailureLine, IsNoEmDashAndTheMessageEvenWhenEmpty) {
  EXPECT_EQ(FailureLine(""), "no \xe2\x80\x94 \n");
  EXPECT_EQ(FailureLine("open /x.chest: no such file or directory"),
            "no \xe2\x80\x94 open /x.chest: no such file or directory\n");
}

}  // namespace
}  // namespace mavo::cli
