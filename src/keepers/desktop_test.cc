/*
 * Exercises desktop and the free functions around it by giving a recording runner canned answers
 * and comparing the programs, arguments, deadlines and groups it was asked to run with the exact
 * ones expected, so no disk service or polkit is needed. Answers are queued before the keeper acts
 * and are handed out in the order of its calls, which makes the order of the steps part of what is
 * tested. Serves and Grows are checked for the line between a sure no and an unclear answer, and
 * the steps for their exact arguments and the wording of their errors. The later tests cover the
 * wait after a client's deadline and the parsing of the job list, device nodes, object paths and
 * mount points.
 */
#include "keepers/desktop.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "keepers/deadlines.h"
#include "testing/acting_for.h"
#include "testing/fixture_tree.h"
#include "testing/recording_runner.h"
#include "testing/this_machine.h"
#include "testing/why.h"

namespace mavo::keepers {
namespace {

using testing::Why;

using testing::RecordingRunner;

// Both Serves and the udisksctl steps must give this very text, so a change of wording has to be
// made here and in the keeper together. The three escaped bytes are one dash in UTF-8.
const std::string kRefusal =
    "this is not an active local session, so the disk service will not do it without a "
    "password.\n"
    "Run it from the terminal on your own desktop, where it needs neither sudo nor a password "
    "\xe2\x80\x94\n"
    "or, from a remote session, as root.";

// A refusal as udisksctl prints it, with the D-Bus error name in the middle of the line. That name
// marks the refusal: the file name before it and the words after it vary from step to step.
const std::string kNotAuthorized =
    "Error setting up loop device for /home/ann/work.chest: "
    "GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized to perform "
    "operation";

// The error for a service that surely cannot be reached. The refusal test also compares against it
// to decide whether polkit should have been asked, so it must stay distinct from kRefusal.
const std::string kNotRunning =
    "the desktop's disk service (udisks2) is not running here, so I cannot open chests as you; "
    "run me as root (sudo mavo-chest \xe2\x80\xa6) or start the service";

// The program comes first and its arguments after it, the form AskServes gives each recorded call.
// Reading one property is enough, since any reply at all shows that the service answers. The 10
// after --timeout is gdbus's own limit in seconds, apart from the deadline the runner is given.
const std::vector<std::string> kServiceAsked = {"gdbus",
                                                "call",
                                                "--system",
                                                "--dest",
                                                "org.freedesktop.UDisks2",
                                                "--object-path",
                                                "/org/freedesktop/UDisks2/Manager",
                                                "--timeout",
                                                "10",
                                                "--method",
                                                "org.freedesktop.DBus.Properties.Get",
                                                "org.freedesktop.UDisks2.Manager",
                                                "Version"};

// The question to polkit for the process whose pid and start time are given.
std::vector<std::string> AuthorityAsked(const std::string& pid, const std::string& start) {
  // gdbus parses these arguments as GVariant text, so the numbers need their types spelled out:
  // pid is a uint32 and start-time a uint64. The empty details need @a{ss}, as an empty dictionary
  // has no entries to take a type from. The flags are 0, so polkit may not put up a password
  // prompt just to answer the question.
  return {"gdbus",
          "call",
          "--system",
          "--dest",
          "org.freedesktop.PolicyKit1",
          "--object-path",
          "/org/freedesktop/PolicyKit1/Authority",
          "--timeout",
          "10",
          "--method",
          "org.freedesktop.PolicyKit1.Authority.CheckAuthorization",
          "('unix-process', {'pid': <uint32 " + pid + ">, 'start-time': <uint64 " + start + ">})",
          "org.freedesktop.udisks2.loop-setup",
          "@a{ss} {}",
          "uint32 0",
          "''"};
}

// A line of /proc/self/stat for pid 4242 with the command name and the start
// time (field 22) given.
std::string StatLine(const std::string& name, const std::string& start) {
  // The start time is the 20th word after the closing parenthesis: the state there is field 3, so
  // word 20 is field 22. The name goes in unescaped, as the kernel does it, which lets a case put
  // blanks and parentheses inside it.
  return "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 " + start +
         " 3129344 423 18446744073709551615 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

// gdbus prints a reply as a tuple, hence the trailing comma, and the property's value comes in
// angle brackets because Properties.Get returns a variant.
const std::string kVersion = "(<'2.9.4'>,)";
// The outer parentheses are the reply and the inner ones polkit's result: authorized, then whether
// a challenge could authorize, then the details. Serves has to look inside the inner ones.
const std::string kAuthorized = "((true, false, @a{ss} {}),)";
// Not authorized as things stand, though a password would change that. For Serves this counts as a
// no, because the steps run without user interaction.
const std::string kChallenge =
    "((false, true, {'polkit.retains_authorization_after_challenge': '1'}),)";

// What one run of Serves did, flattened for comparison. calls and deadlines run in parallel: entry
// i of both belongs to the same question.
struct Asked {
  std::string why;  // Serves' error, "" when it lets the steps go on
  std::vector<std::vector<std::string>> calls;
  std::vector<std::chrono::milliseconds> deadlines;
};

// Serves with the service's and polkit's answers given, this process's stat
// line read from a fixture.
Asked AskServes(const Ran& service, const Ran& authority,
                const std::optional<std::string>& stat = StatLine("mavo-chest", "1478397")) {
  testing::FixtureTree tree;
  // No value leaves the fixture without a stat file, while an empty string writes an empty one.
  // The two are different cases for the reader, and both are tested.
  if (stat) tree.File("/proc/self/stat", *stat);
  RecordingRunner runner;
  // Both answers are queued even when the second question should never come. The order is fixed,
  // service first and polkit second, and an answer left over does no harm, because the tests judge
  // by the recorded calls.
  runner.Answer(service);
  runner.Answer(authority);
  desktop keeper(runner, tree.prefix());
  // Serves runs while this is being initialized, so runner.calls is complete by the time the loop
  // below reads it.
  Asked asked{Why(keeper.Serves()), {}, {}};
  for (const testing::Call& c : runner.calls) {
    std::vector<std::string> line = c.args;
    line.insert(line.begin(), c.program);
    asked.calls.push_back(line);
    asked.deadlines.push_back(c.deadline);
    // Neither question has anything to send on standard input, and this holds for every case that
    // goes through AskServes.
    EXPECT_FALSE(c.input.has_value());
  }
  return asked;
}

// The third member tells the three helpers apart: 0 for a run that succeeded, 1 for one that
// failed and nothing for one cut short. Failed puts the same words in both the output and the
// error, as a failing gdbus leaves its message in both places.
Ran Answered(std::string output) { return {std::move(output), std::nullopt, 0, std::nullopt}; }
Ran Failed(const std::string& output) {
  return {output, text::Error("gdbus: " + output), 1, std::nullopt};
}
// A question that was cut short at its deadline, with what gdbus had said by
// then.
Ran Overdue(const std::string& output) {
  // The run has an error but no third value, unlike Failed, so it stands for a question nobody
  // answered rather than for a reply that said no.
  return {output, text::Error("gdbus did not finish within 25 s"), std::nullopt, std::nullopt};
}

TEST(Desktop, AsksTheServiceAndThenPolkitAboutThisVeryProcess) {
  const Asked asked = AskServes(Answered(kVersion), Answered(kAuthorized));
  EXPECT_EQ(asked.why, "");
  EXPECT_EQ(asked.calls, (std::vector<std::vector<std::string>>{
                             kServiceAsked, AuthorityAsked("4242", "1478397")}));
  // Two questions, each with its own kBusQuestion, so a silent bus can hold Serves up for two
  // deadlines at most in this path.
  EXPECT_EQ(asked.deadlines, (std::vector<std::chrono::milliseconds>{kBusQuestion, kBusQuestion}));
}

// Without its two clients nothing can be asked of the service at all: a
// make would otherwise fill the whole file first.
TEST(Desktop, RefusesAtOnceWhenAClientOfTheServiceIsMissing) {
  // One client missing is enough to refuse, so each is taken away alone while the other stays in
  // place. With gdbus gone, the error must end in: exec: "gdbus": executable file not found in
  // $PATH.
  for (const std::string missing : {"udisksctl", "gdbus"}) {
    RecordingRunner runner;
    runner.missing = {missing};
    desktop keeper(runner, testing::ThisMachine());
    std::string want = "the desktop's disk service is asked through ";
    want += missing;
    want += ", and it is not here: exec: \"";
    want += missing;
    want += "\": executable file not found in $PATH";
    EXPECT_EQ(Why(keeper.Serves()), want);
    // The programs are looked for before the first question, so nothing at all has been run when
    // the refusal comes.
    EXPECT_TRUE(runner.calls.empty()) << missing;
  }
}

TEST(Desktop, RefusesAtOnceWhenTheServiceIsSurelyAwayOrPolkitSaysNo) {
  struct Case {
    Ran service;
    Ran authority;
    std::string why;
  };
  // Where the service is away, polkit's queued answer is a yes, so the refusal can have come from
  // the service's answer alone. The polkit cases vary the spacing, the details and a trailing
  // newline, which must not hide a false in first place.
  const Case cases[] = {
      // No one answers for the service: polkit is not even asked.
      {Failed("Error: GDBus.Error:org.freedesktop.systemd1.UnitMasked: Unit udisks2.service is "
              "masked."),
       Answered(kAuthorized), kNotRunning},
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
              "org.freedesktop.UDisks2 was not provided by any .service files"),
       Answered(kAuthorized), kNotRunning},
      {Failed("Error connecting: Could not connect: No such file or directory"),
       Answered(kAuthorized), kNotRunning},
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.Spawn.ChildExited: Process "
              "org.freedesktop.UDisks2 exited with status 1"),
       Answered(kAuthorized), kNotRunning},
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.NameHasNoOwner: Could not activate "
              "remote peer 'org.freedesktop.UDisks2': unit is masked"),
       Answered(kAuthorized), kNotRunning},
      // polkit would want a password, or says no outright.
      {Answered(kVersion), Answered(kChallenge), kRefusal},
      {Answered(kVersion), Answered("((false, false, @a{ss} {}),)"), kRefusal},
      {Answered(kVersion), Answered("  ((false,true,{}),)\n"), kRefusal},
      // Whether the service runs is unclear; polkit's no still counts.
      {Failed("Error: Timeout was reached"), Answered(kChallenge), kRefusal},
  };
  for (const Case& c : cases) {
    const Asked asked = AskServes(c.service, c.authority);
    EXPECT_EQ(asked.why, c.why) << c.service.output << " / " << c.authority.output;
    std::vector<std::vector<std::string>> calls = {kServiceAsked};
    // A service that is surely away ends Serves after one question. In the other cases polkit must
    // have been asked too, even in the one where the service's own answer was a timeout.
    if (c.why != kNotRunning) calls.push_back(AuthorityAsked("4242", "1478397"));
    EXPECT_EQ(asked.calls, calls) << c.service.output;
  }
}

// Only a sure no refuses: whatever is unclear leaves the refusal to the
// steps themselves.
TEST(Desktop, GoesOnWhenTheAnswersAreAnythingButASureNo) {
  // Several answers here come close to a no. "((false, true, {}),)" counts for nothing when the
  // run that printed it failed, "(false, true, {})" lacks the inner parentheses, and "perhaps" in
  // second place spoils an answer whose first word is false. An AccessDenied from the bus does not
  // show that the service is away either.
  const std::pair<Ran, Ran> cases[] = {
      {Answered(kVersion), Answered(kAuthorized)},
      {Answered(kVersion), Answered("((true, false, {'polkit.dismissed': 'true'}),)")},
      // polkit itself away, failing, or answering something else.
      {Answered(kVersion),
       Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
              "org.freedesktop.PolicyKit1 was not provided by any .service files")},
      {Answered(kVersion), Failed("((false, true, {}),)")},
      {Answered(kVersion), Failed("signal: killed")},
      {Answered(kVersion), Answered("()")},
      {Answered(kVersion), Answered("")},
      {Answered(kVersion), Answered("((true, true, {}),)")},
      {Answered(kVersion), Answered("((maybe, false, {}),)")},
      {Answered(kVersion), Answered("((false, perhaps, {}),)")},
      {Answered(kVersion), Answered("(false, true, {})")},
      // The service's answer unclear: slow, denied, or gdbus not there.
      {Failed("Error: Timeout was reached"), Answered(kAuthorized)},
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.NoReply: Did not receive a reply"),
       Answered(kAuthorized)},
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: Rejected"),
       Answered(kAuthorized)},
      {Failed("exec: \"gdbus\": executable file not found in $PATH"), Failed("exec: \"gdbus\"")},
      // A bus that takes the connection and never answers: each question is
      // cut short at its deadline, and neither is a sure no.
      {Overdue(""), Overdue("")},
      {Overdue(""), Answered(kAuthorized)},
      {Answered(kVersion), Overdue("")},
  };
  for (const auto& [service, authority] : cases) {
    const Asked asked = AskServes(service, authority);
    const std::string answers =
        Why(service) + service.output + " / " + Why(authority) + authority.output;
    EXPECT_EQ(asked.why, "") << answers;
    // An unclear first answer must not cut the questions short: polkit is still asked, as its no
    // would count.
    EXPECT_EQ(asked.calls.size(), 2U) << answers;
  }
}

// The subject is named by the pid and start time of /proc/self/stat, counted
// from the command name's last parenthesis; a file that cannot be read so
// leaves polkit unasked.
TEST(Desktop, NamesThisProcessToPolkitByItsPidAndStartTime) {
  // The name "a) (b c" shows why the last parenthesis matters. Counted from the first one, "(b"
  // and "c)" would be two extra words, and word 20 would be field 20, a 1, in place of the start
  // time 7. The cases after it break one thing at a time: letters or a sign in the start time, too
  // few fields, a pid that is no number, an empty file and no file.
  const std::pair<std::optional<std::string>, std::vector<std::vector<std::string>>> cases[] = {
      {StatLine("mavo-chest", "1478397"), {kServiceAsked, AuthorityAsked("4242", "1478397")}},
      {StatLine("a) (b c", "7"), {kServiceAsked, AuthorityAsked("4242", "7")}},
      {StatLine("x", "7x"), {kServiceAsked}},
      {StatLine("x", "-5"), {kServiceAsked}},
      {"4242 (mavo-chest) S 1 4242", {kServiceAsked}},
      {"x4242 " + StatLine("m", "9").substr(5), {kServiceAsked}},
      {"", {kServiceAsked}},
      {std::nullopt, {kServiceAsked}},
  };
  for (const auto& [stat, calls] : cases) {
    const Asked asked = AskServes(Answered(kVersion), Answered(kChallenge), stat);
    EXPECT_EQ(asked.calls, calls) << stat.value_or("(none)");
    // Polkit's queued answer would refuse, so the error shows whether it was asked: two calls give
    // the refusal, one call gives none.
    EXPECT_EQ(asked.why, calls.size() == 2 ? kRefusal : "") << stat.value_or("(none)");
  }
}

TEST(Desktop, RunsEachStepWithItsExactArguments) {
  RecordingRunner runner;
  desktop keeper(runner, testing::ThisMachine());
  // Answers for the first four steps, in the order they run. The four after Mount get no queued
  // answer: they return no value, so their success is all that is checked.
  runner.Succeed("Mapped file /home/ann/work.chest as /dev/loop0.");
  runner.Succeed("Unlocked /dev/loop0 as /dev/dm-0.");
  runner.Succeed("(objectpath '/org/freedesktop/UDisks2/block_devices/dm_2d0',)");
  runner.Succeed("Mounted /dev/dm-0 at /run/media/ann/mavo");

  // The steps follow the life of a chest. Attach yields the loop device, Unlock turns that into
  // the clear device, Format, Mount, Grow and Unmount work on the clear one, and Lock and Detach
  // go back to the loop device.
  EXPECT_EQ(keeper.Attach("/home/ann/work.chest", Access::kReadWrite).value(), "/dev/loop0");
  EXPECT_EQ(keeper.Unlock("/dev/loop0", "s3cret pass", Access::kReadWrite).value(), "/dev/dm-0");
  EXPECT_TRUE(keeper.Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate));
  EXPECT_EQ(keeper.Mount("/dev/dm-0", testing::ItselfAs(1000), Access::kReadWrite).value(),
            "/run/media/ann/mavo");
  EXPECT_TRUE(keeper.Grow("/dev/dm-0", "/run/media/ann/mavo"));
  EXPECT_TRUE(keeper.Unmount("/dev/dm-0"));
  EXPECT_TRUE(keeper.Lock("/dev/loop0"));
  EXPECT_TRUE(keeper.Detach("/dev/loop0"));
  EXPECT_EQ(keeper.Name(), "the desktop's disk service");

  // Format and Grow call the service through gdbus and so name the object path, where the '-' of
  // dm-0 becomes _2d, while the udisksctl steps name the device node. Grow passes
  // auth.no_user_interaction, the bus counterpart of the flag that udisksctl gets. The passphrase
  // shows up nowhere: unlock is told to read its key from /dev/stdin.
  const std::vector<std::vector<std::string>> want = {
      {"udisksctl", "loop-setup", "-f", "/home/ann/work.chest", "--no-user-interaction"},
      {"udisksctl", "unlock", "-b", "/dev/loop0", "--key-file", "/dev/stdin",
       "--no-user-interaction"},
      {"gdbus", "call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
       "/org/freedesktop/UDisks2/block_devices/dm_2d0", "--method",
       "org.freedesktop.UDisks2.Block.Format", "btrfs",
       "{'label': <'mavo'>, 'take-ownership': <true>, 'no-discard': <true>}"},
      {"udisksctl", "mount", "-b", "/dev/dm-0", "--no-user-interaction"},
      {"gdbus", "call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
       "/org/freedesktop/UDisks2/block_devices/dm_2d0", "--method",
       "org.freedesktop.UDisks2.Filesystem.Resize", "uint64 0",
       "{'auth.no_user_interaction': <true>}"},
      {"udisksctl", "unmount", "-b", "/dev/dm-0", "--no-user-interaction"},
      {"udisksctl", "lock", "-b", "/dev/loop0", "--no-user-interaction"},
      {"udisksctl", "loop-delete", "-b", "/dev/loop0", "--no-user-interaction"},
  };
  // This has to stop the test, as the loop below indexes runner.calls by the length of want and
  // would run past its end if a step were missing.
  ASSERT_EQ(runner.calls.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::vector<std::string> got = runner.calls[i].args;
    got.insert(got.begin(), runner.calls[i].program);
    EXPECT_EQ(got, want[i]) << i;
  }
  // Their input, groups and deadlines: KeeperContract (keeper_test.cc).
}

// The service is asked whether it grows a mounted btrfs, and only its own no
// refuses: Debian 12's, whose libblockdev resizes no btrfs, among them.
TEST(Desktop, AsksTheServiceWhetherItGrowsAMountedBtrfs) {
  // CanResize is put to the Manager with a filesystem type, not to a device, so it can be asked
  // before any chest is open.
  const std::vector<std::string> asked = {"gdbus",
                                          "call",
                                          "--system",
                                          "--dest",
                                          "org.freedesktop.UDisks2",
                                          "--object-path",
                                          "/org/freedesktop/UDisks2/Manager",
                                          "--timeout",
                                          "10",
                                          "--method",
                                          "org.freedesktop.UDisks2.Manager.CanResize",
                                          "btrfs"};
  const std::string no = kCannotGrow;
  // The second value is a set of bits, and the one worth 16 decides. 22 has it and so does 16
  // alone, but 6 is 2 + 4 and lacks it, so growing while mounted is refused. An error from the
  // service itself is a no, while a timeout, a missing reply or text that does not parse is left
  // open.
  const std::pair<Ran, std::string> cases[] = {
      // What the service of Debian 12 says.
      {Failed("Error: GDBus.Error:org.gtk.GDBus.UnmappedGError.Quark._g_2dbd_2dfs_2derror_2dquark."
              "Code6: (null) filesystem 'btrfs' is not supported."),
       no},
      // It can grow a mounted one (ext4's answer there: 22 = 2 | 4 | 16).
      {Answered("((true, uint64 22, ''),)"), ""},
      {Answered("((true, uint64 16, ''),)\n"), ""},
      // Not while mounted, not at all, or only for want of a program.
      {Answered("((true, uint64 6, ''),)"), no},
      {Answered("((false, uint64 0, 'btrfs'),)"), no},
      // A service too old to be asked, or one that fails the question itself.
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: No such method "
              "'CanResize'"),
       no},
      {Failed("Error: GDBus.Error:org.freedesktop.UDisks2.Error.Failed: Error"), no},
      // Unclear: the steps' own refusals stand behind it.
      {Failed("Error: Timeout was reached"), ""},
      {Failed("Error: GDBus.Error:org.freedesktop.DBus.Error.NoReply: Did not receive a reply"),
       ""},
      {Overdue(""), ""},
      {Answered("()"), ""},
      {Answered("((true, uint64 many, ''),)"), ""},
      {Answered("((perhaps, uint64 22, ''),)"), ""},
  };
  for (const auto& [answer, why] : cases) {
    RecordingRunner runner;
    runner.Answer(answer);
    desktop keeper(runner, testing::ThisMachine());
    EXPECT_EQ(Why(keeper.Grows()), why) << answer.output;
    ASSERT_EQ(runner.calls.size(), 1U);
    std::vector<std::string> got = runner.calls[0].args;
    got.insert(got.begin(), runner.calls[0].program);
    EXPECT_EQ(got, asked);
    EXPECT_EQ(runner.calls[0].deadline, kBusQuestion);
    EXPECT_FALSE(runner.calls[0].input.has_value());
  }
}

TEST(Desktop, PassesThePassphraseOnlyOnStandardInputByteForByte) {
  // The length is given because the text holds a zero byte: without it the string would end after
  // "pa ss", 5 bytes, and not 10. The newline, the two-byte letter and the blank at the end would
  // show up trimming or conversion on the way.
  const std::string passphrase("pa ss\0\n\xc3\xa9 ", 10);
  RecordingRunner runner;
  runner.Succeed("Unlocked /dev/loop3 as /dev/dm-2.");
  ASSERT_TRUE(
      desktop(runner, testing::ThisMachine()).Unlock("/dev/loop3", passphrase, Access::kReadWrite));
  ASSERT_EQ(runner.calls.size(), 1U);
  EXPECT_EQ(runner.calls[0].input, passphrase);
  // The search is for the part before the zero byte, so a copy cut off there, as a C string would
  // be, is found as well.
  for (const std::string& arg : runner.calls[0].args) {
    EXPECT_EQ(arg.find("pa ss"), std::string::npos) << arg;
  }
}

TEST(Desktop, ReplacesEveryRefusalOfTheClientByOneMessage) {
  // A guard on the constant itself, counted in bytes: the dash takes three of the 220. The
  // comparisons below would not notice if the text were altered here and in the keeper alike.
  ASSERT_EQ(kRefusal.size(), 220U);
  // These are the six steps that run udisksctl. Format and Grow go through gdbus, and Format's
  // refusal has a test of its own further down.
  const std::vector<std::function<std::string(desktop&)>> steps = {
      [](desktop& k) { return Why(k.Attach("/c", Access::kReadWrite)); },
      [](desktop& k) { return Why(k.Unlock("/dev/loop0", "p", Access::kReadWrite)); },
      [](desktop& k) {
        return Why(k.Mount("/dev/dm-0", testing::ItselfAs(0), Access::kReadWrite));
      },
      [](desktop& k) { return Why(k.Unmount("/dev/dm-0")); },
      [](desktop& k) { return Why(k.Lock("/dev/loop0")); },
      [](desktop& k) { return Why(k.Detach("/dev/loop0")); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The second output has the error name with a letter stuck to either end, so the name must be
    // found anywhere in the text, with no need for the D-Bus prefix or a word boundary.
    for (const std::string& output : {kNotAuthorized, std::string("xNotAuthorizedCanObtainy")}) {
      RecordingRunner runner;
      runner.Refuse(output, "udisksctl: " + output);
      desktop keeper(runner, testing::ThisMachine());
      EXPECT_EQ(steps[i](keeper), kRefusal) << i << " " << output;
    }
  }
}

TEST(Udisks, KeepsTheClientsOutputWhenItReplacesTheRefusal) {
  RecordingRunner runner;
  runner.Refuse(kNotAuthorized, "udisksctl: " + kNotAuthorized);
  const std::vector<std::string> args = {"status"};
  // The flag is added to the function's own copy of the arguments, so the caller's list is still
  // just "status" afterwards.
  const Ran ran = udisks(runner, std::nullopt, args, sys::Group::kTool, kDeviceStep);
  EXPECT_EQ(Why(ran), kRefusal);
  // The refusal takes the place of the client's error and does not wrap it, so the user sees one
  // message. What the client said is kept in the output.
  EXPECT_EQ(ran.error.value_or(text::Error("")).cause(), nullptr);
  EXPECT_EQ(ran.output, kNotAuthorized);
  EXPECT_EQ(args, std::vector<std::string>{"status"});
  EXPECT_EQ(runner.Lines(), std::vector<std::string>{"udisksctl status --no-user-interaction"});
}

// What gdbus 2.74 prints of the disk service's jobs while it unlocks loop0
// for uid 1000 and sets up a loop device for uid 1001.
const std::string kJobs =
    "node /org/freedesktop/UDisks2/jobs {\n"
    "  node /org/freedesktop/UDisks2/jobs/7 {\n"
    "    interface org.freedesktop.UDisks2.Job {\n"
    "      properties:\n"
    "        readonly s Operation = 'encrypted-unlock';\n"
    "        readonly d Progress = 0.0;\n"
    "        readonly b ProgressValid = false;\n"
    "        readonly ao Objects = ['/org/freedesktop/UDisks2/block_devices/loop0'];\n"
    "        readonly u StartedByUID = 1000;\n"
    "        readonly b Cancelable = true;\n"
    "    };\n"
    "  };\n"
    "  node /org/freedesktop/UDisks2/jobs/8 {\n"
    "    interface org.freedesktop.UDisks2.Job {\n"
    "      properties:\n"
    "        readonly s Operation = 'loop-setup';\n"
    "        readonly ao Objects = @ao [];\n"
    "        readonly u StartedByUID = 1001;\n"
    "    };\n"
    "  };\n"
    "};";

// The outer node, whose path ends in jobs, is not a job itself. An empty list is printed with its
// type, as "@ao []", and must give no objects. The last case has no closing braces and no
// operation or user: the job is still listed, with those two left empty.
TEST(JobsIn, ReadsEachJobsOperationObjectsAndUser) {
  EXPECT_EQ(JobsIn(kJobs),
            (std::vector<ServiceJob>{
                {"encrypted-unlock", {"/org/freedesktop/UDisks2/block_devices/loop0"}, 1000},
                {"loop-setup", {}, 1001}}));
  EXPECT_TRUE(JobsIn("node /org/freedesktop/UDisks2/jobs {\n};").empty());
  EXPECT_TRUE(JobsIn("").empty());
  EXPECT_EQ(JobsIn("  node /org/freedesktop/UDisks2/jobs/1 {\n"
                   "        readonly ao Objects = ['/a', '/b'];\n"),
            (std::vector<ServiceJob>{{"", {"/a", "/b"}, std::nullopt}}));
}

// The question about the service's jobs, as a line of the recording runner.
const std::string kJobsAsked =
    "gdbus introspect --system --dest org.freedesktop.UDisks2 --object-path "
    "/org/freedesktop/UDisks2/jobs --recurse --only-properties";

// The service's job on one device (an object path) for uid.
std::string JobOn(const std::string& operation, const std::string& object, std::int64_t uid) {
  // An empty object gives an empty list, the form a loop-setup takes while there is no device yet
  // to name.
  return "node /org/freedesktop/UDisks2/jobs {\n  node /org/freedesktop/UDisks2/jobs/3 {\n"
         "        readonly s Operation = '" +
         operation + "';\n        readonly ao Objects = [" +
         (object.empty() ? "" : "'" + object + "'") +
         "];\n        readonly u StartedByUID = " + std::to_string(uid) + ";\n  };\n};";
}

// A client ended at its deadline leaves the service at work: the step waits
// until the service has no job left on what the step names, then fails as
// it would have; when the service is still at it after all the questions,
// the error says so. Jobs on other things, of other users, or a service that
// cannot be asked, keep no one waiting.
TEST(Udisks, WaitsForTheServiceToFinishAStepWhoseClientWasEndedAtItsDeadline) {
  const std::string overdue = "udisksctl did not finish within 10 min";
  const std::string loop0 = "/org/freedesktop/UDisks2/block_devices/loop0";
  const std::string still =
      overdue +
      "; the disk service was still at it 2 min later, and may yet finish it: mavo-chest "
      "status then shows what it left";
  // The job carries the user the test runs as, because a job that names no object can be told from
  // other people's only by its user.
  const Ran busy = Answered(JobOn("encrypted-unlock", loop0, ::getuid()));
  const Ran done = Answered("node /org/freedesktop/UDisks2/jobs {\n};");
  // An unlock is matched by its device, /dev/loop0 against the object path of loop0, so the same
  // job is no reason to wait for loop1. A loop-setup names a file, so its operation and user are
  // matched instead, and uid + 1 makes it someone else's. The last case answers busy 240 times to
  // reach the limit.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<Ran> answers;  // to the questions after the client's end
    std::size_t questions;
    std::string error;
  } cases[] = {
      {"done when first asked", {"unlock", "-b", "/dev/loop0"}, {done}, 1, overdue},
      {"done when asked the third time",
       {"unlock", "-b", "/dev/loop0"},
       {busy, busy, done},
       3,
       overdue},
      {"a job on another device", {"unlock", "-b", "/dev/loop1"}, {busy}, 1, overdue},
      {"a loop-setup of this user's",
       {"loop-setup", "-f", "/dev/fd/5"},
       {Answered(JobOn("loop-setup", "", ::getuid())), done},
       2,
       overdue},
      {"another user's loop-setup",
       {"loop-setup", "-f", "/dev/fd/5"},
       {Answered(JobOn("loop-setup", "", ::getuid() + 1))},
       1,
       overdue},
      {"a service that cannot be asked",
       {"unlock", "-b", "/dev/loop0"},
       {Failed("no bus")},
       1,
       overdue},
      {"still at it after every question",
       {"unlock", "-b", "/dev/loop0"},
       std::vector<Ran>(240, busy),
       240,
       still},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    // kOverdue as the error's number is what marks a deadline and starts the questions. The
    // refusal at the end of this test has no such number and is followed by none.
    runner.Answer({"", text::Error(overdue, kOverdue), std::nullopt, std::nullopt});
    for (const Ran& answer : c.answers) runner.Answer(answer);
    // A poll of zero keeps the test fast. The 240 questions are still expected, so the limit must
    // be on how many are asked, not on the time that has passed.
    const Ran ran = udisks(runner, std::nullopt, c.args, sys::Group::kTool, kKeyStep,
                           std::chrono::milliseconds(0));
    EXPECT_EQ(Why(ran), c.error) << c.what;
    // The number survives even when the message gets the longer ending, so a caller can still
    // recognize a deadline.
    EXPECT_EQ(ran.error.value_or(text::Error("")).number(), kOverdue) << c.what;
    const std::vector<std::string> lines = runner.Lines();
    // The client's own run comes first and the questions after it: busy, busy, done makes 1 + 3 =
    // 4 lines. The loop therefore starts at 1.
    ASSERT_EQ(lines.size(), 1 + c.questions) << c.what;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], kJobsAsked) << c.what;
      // Asked out of the reach of a Ctrl-C: the way back to a safe state.
      EXPECT_EQ(runner.calls[i].group, sys::Group::kOwn) << c.what;
      EXPECT_EQ(runner.calls[i].deadline, kBusQuestion) << c.what;
    }
  }
  // A step that fails otherwise asks nothing more.
  RecordingRunner runner;
  runner.Refuse("Error unlocking /dev/loop0: Failed to activate device", "udisksctl: Error");
  (void)udisks(runner, std::nullopt, {"unlock", "-b", "/dev/loop0"}, sys::Group::kTool, kKeyStep,
               std::chrono::milliseconds(0));
  EXPECT_EQ(runner.calls.size(), 1u);
}

TEST(Desktop, LeavesOtherFailuresAndSuccessesAsTheyAre) {
  RecordingRunner runner;
  // Three near misses, in the order the steps take them: another error, a refusal in lower case
  // without the D-Bus name, and a success whose text happens to hold "NotAuthorized". The first
  // two keep the client's words and the third still yields its device.
  runner.Refuse("Error: no such device\nmore", "udisksctl: Error: no such device");
  runner.Refuse("not authorized", "udisksctl: not authorized");
  runner.Succeed("NotAuthorized but mapped as /dev/loop4.");
  desktop keeper(runner, testing::ThisMachine());
  auto locked = keeper.Lock("/dev/loop0");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "udisksctl: Error: no such device");
  locked = keeper.Lock("/dev/loop0");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "udisksctl: not authorized");
  EXPECT_EQ(keeper.Attach("/c", Access::kReadWrite).value(), "/dev/loop4");
}

TEST(Desktop, LeavesARefusalOfTheFormatCallAsGdbusWordedIt) {
  RecordingRunner runner;
  // The same error name that udisks replaces. Format runs gdbus directly, so the name is not
  // looked for and the message comes through as it was.
  const std::string output =
      "Error: GDBus.Error:org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized";
  runner.Refuse(output, "gdbus: " + output);
  const auto formatted =
      desktop(runner, testing::ThisMachine())
          .Format("/dev/dm-0", testing::ItselfAs(1000), FilesystemLayout::kSeparate);
  ASSERT_FALSE(formatted);
  EXPECT_EQ(formatted.error().message(), "gdbus: " + output);
}

TEST(Desktop, SaysSoWhenTheServiceNamesNoDevice) {
  struct Case {
    std::function<std::string(desktop&)> step;
    std::string output;
    std::string message;
  };
  // All three runs succeed, yet the text lacks what the step has to return: a /dev/loop node for
  // Attach, any device for Unlock, the word "at" for Mount. The step must then fail, quoting the
  // whole output, newline included, and not return an empty name.
  const Case cases[] = {
      {[](desktop& k) { return k.Attach("/c", Access::kReadWrite).error().message(); },
       "Mapped file /dev/shm/c as\nsomething",
       "the disk service did not say which device it made: Mapped file /dev/shm/c as\nsomething"},
      {[](desktop& k) { return k.Unlock("/dev/loop0", "p", Access::kReadWrite).error().message(); },
       "Unlocked.", "the disk service did not say what it unlocked: Unlocked."},
      {[](desktop& k) {
         return k.Mount("/dev/dm-0", testing::ItselfAs(0), Access::kReadWrite).error().message();
       },
       "Mounted /dev/dm-0 on /media",
       "the disk service did not say where it mounted it: "
       "Mounted /dev/dm-0 on /media"},
  };
  for (const Case& c : cases) {
    RecordingRunner runner;
    runner.Succeed(c.output);
    desktop keeper(runner, testing::ThisMachine());
    EXPECT_EQ(c.step(keeper), c.message);
  }
}

TEST(LastDevice, TakesTheLastWholeMatchWithThePrefix) {
  struct Case {
    std::string output;
    std::string prefix;
    std::string want;
  };
  // A match runs on over slashes, so "/dev//dev/loop1" is one piece that does not begin with
  // /dev/loop and gives nothing. The prefix is applied before the last match is picked, which is
  // why /dev/loop5 wins over a later /dev/shm/c. A full stop or quote after the name is left off,
  // a bare "/dev/" is no device, and a match stops at the first byte outside ASCII.
  const Case cases[] = {
      {"Mapped file /home/ann/c as /dev/loop0.", "/dev/loop", "/dev/loop0"},
      {"/dev/loop1 and /dev/loop12: /dev/loop3", "/dev/loop", "/dev/loop3"},
      {"Mapped file /dev/shm/c as /dev/loop2.", "/dev/loop", "/dev/loop2"},
      {"Mapped file /dev/loop-files/c as x", "/dev/loop", "/dev/loop-files/c"},
      {"Mapped /dev/loop5 as /dev/shm/c", "/dev/loop", "/dev/loop5"},
      {"Unlocked /dev/loop0 as /dev/dm-0.", "/dev/", "/dev/dm-0"},
      {"Unlocked /dev/loop0 as /dev/mapper/luks-ab_c.", "/dev/", "/dev/mapper/luks-ab_c"},
      {"'/dev/loop0'\n\"/dev/loop9\"", "/dev/loop", "/dev/loop9"},
      {"/dev/ /dev/. x/dev/loop8", "/dev/", "/dev/loop8"},
      {"/dev//dev/loop1", "/dev/loop", ""},
      {"/dev/loop1/dev/loop2", "/dev/loop", "/dev/loop1/dev/loop2"},
      {"/dev/sda1 /dev/sdb", "/dev/loop", ""},
      {"no device here", "/dev/", ""},
      {"", "/dev/", ""},
      {"/dev/loop\xc3\xa9", "/dev/loop", "/dev/loop"},
  };
  for (const Case& c : cases) EXPECT_EQ(lastDevice(c.output, c.prefix), c.want) << c.output;
}

TEST(ObjectPath, EscapesEveryByteButLettersAndDigits) {
  // The last element of the path is used, without a trailing slash, and each byte to be escaped
  // becomes '_' and two hex digits. The underscore is escaped too, as _5f, since it introduces the
  // escapes. An accented letter is two bytes in UTF-8 and so gives two escapes, and an empty name
  // comes out as an escaped dot.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/dm-0", "dm_2d0"},
      {"/dev/loop12", "loop12"},
      {"/dev/mapper/x.y_z", "x_2ey_5fz"},
      {"/dev/mapper/caf\xc3\xa9", "caf_c3_a9"},
      {"/dev/sdb/", "sdb"},
      {"", "_2e"},
      {"a b", "a_20b"},
  };
  for (const auto& [device, element] : cases) {
    EXPECT_EQ(objectPath(device), "/org/freedesktop/UDisks2/block_devices/" + element) << device;
  }
}

TEST(Desktop, ReadsTheMountPointAfterTheLastAt) {
  // Blanks around the path, a newline and the full stops that end the sentence are dropped, so
  // "mavo.\n" and "mavo..." both give "mavo". A blank inside the path stays, as in "my chest".
  const std::pair<std::string, std::string> cases[] = {
      {"Mounted /dev/dm-0 at /run/media/ann/mavo", "/run/media/ann/mavo"},
      {"Mounted /dev/dm-0 at /run/media/ann/mavo.", "/run/media/ann/mavo"},
      {"Mounted /dev/dm-0 at /run/media/ann/mavo...", "/run/media/ann/mavo"},
      {"Mounted /dev/dm-0 at /run/media/ann/mavo.\n", "/run/media/ann/mavo"},
      {"Mounted /dev/dm-0 at   /run/media/ann/mavo  ", "/run/media/ann/mavo"},
      {"Mounted /dev/dm-0 at /run/media/ann/dots..", "/run/media/ann/dots"},
      {"Mounted /dev/dm-0 at /run/media/ann/look at me", "me"},
      {"Mounted /dev/dm-0 at /run/media/ann/my chest", "/run/media/ann/my chest"},
  };
  for (const auto& [output, point] : cases) {
    RecordingRunner runner;
    runner.Succeed(output);
    EXPECT_EQ(desktop(runner, testing::ThisMachine())
                  .Mount("/dev/dm-0", testing::ItselfAs(1000), Access::kReadWrite)
                  .value(),
              point)
        << output;
  }
}

}  // namespace
}  // namespace mavo::keepers
