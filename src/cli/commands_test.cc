// The make, open, close and passphrase commands, run as the built tool against
// recording stand-ins for the system tools and the disk service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "chest/discovery.h"
#include "sys/files.h"
#include "testing/stand_ins.h"
#include "testing/terminal.h"
#include "testing/this_machine.h"

namespace mavo::cli {
namespace {

// What a chest file begins with, as far as open can tell before it asks.
const std::string kLuksMagic("LUKS\xba\xbe", 6);

using testing::kAuthorityAsked;
using testing::kServiceAsked;
using testing::kServiceFormat;
using testing::kServiceUnlock;
using testing::StandIns;

using Calls = std::vector<std::string>;

// How a make formats the chest, whichever keeper does the rest.
const std::string kFormatCall =
    "cryptsetup [luksFormat] [--type] [luks2] [--batch-mode] [--pbkdf] [argon2id] "
    "[--pbkdf-memory] [262144] [--pbkdf-force-iterations] [4] [--pbkdf-parallel] [4] "
    "[--key-file] [-] [/dev/fd/N] <correct horse>";

// Every byte of the range is zero.
bool AllZero(const std::string& path, off_t from, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes(count, '\0');
  const ssize_t n = ::pread(fd, bytes.data(), count, from);
  ::close(fd);
  return n != static_cast<ssize_t>(count) || bytes.find_first_not_of('\0') == std::string::npos;
}

void ExpectFullOfRandomBytes(const std::string& chest) {
  struct stat st {};
  ASSERT_EQ(::stat(chest.c_str(), &st), 0) << chest;
  EXPECT_EQ(st.st_size, 134217728);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(AllZero(chest, 0, 4096));
  EXPECT_FALSE(AllZero(chest, 134217728 - 4096, 4096));
}

// What a make of a 128 MB chest says on standard error, through a keeper.
std::string MadeProgress(const std::string& chest, const std::string& through) {
  return "making a 128 MB chest at " + chest + ", through " + through +
         ".\n"
         "filling " +
         chest +
         " with random bytes…\n"
         "closing it with your passphrase…\n"
         "making the filesystem inside it…\n";
}

// What make printed less its line on the room inside, which says what the
// kernel counted on the stand-ins' mount point, and whether that line was
// there and read as it should.
std::pair<std::string, bool> WithoutRoom(const std::string& out) {
  static const std::regex kRoom("It has room for [0-9.]+ (bytes|KB|MB|GB|TB) of books\\.\n");
  std::smatch room;
  if (!std::regex_search(out, room, kRoom)) return {out, false};
  return {room.prefix().str() + room.suffix().str(), true};
}

// What a make of a 128 MB chest says on standard output, less the room: the
// command to open it has the chest as the shell reads it back (word).
std::string MadeResult(const std::string& chest, const std::string& word) {
  return "made. " + chest + " is a chest of 128 MB.\nOpen it with:  mavo-chest enter " + word +
         "\n";
}
std::string MadeResult(const std::string& chest) { return MadeResult(chest, chest); }

TEST(MakeCommand, AsksForTheSizeBeforeAnythingElse) {
  StandIns stand;
  stand.passphrase_file = false;
  for (const Calls& args : {Calls{"make", "box.chest"}, Calls{"make", "box.chest", "--size="}}) {
    const testing::ProgramResult ran = stand.Run(args);
    EXPECT_EQ(ran.err, "no — say how large it is: --size 2G. The size is fixed for good\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.exit_code, 1);
  }
  EXPECT_EQ(stand.Calls(), Calls{});
  EXPECT_FALSE(std::filesystem::exists(stand.Chest()));
}

// Refused before any passphrase is asked for (there is no way to give one
// here), with nothing created.
TEST(MakeCommand, RefusesWhatCannotWorkBeforeAskingForAPassphrase) {
  StandIns stand;
  stand.passphrase_file = false;
  ASSERT_TRUE(std::ofstream(stand.Path("/work/taken.chest")));
  ASSERT_EQ(::symlink("/nowhere", stand.Path("/work/dangling.chest").c_str()), 0);
  ::mkdir(stand.Path("/work/closed").c_str(), 0755);
  struct Case {
    Calls args;
    bool as_user;
    std::string message;  // a regular expression over the whole line
  };
  const std::string work = stand.Path("/work");
  const std::vector<Case> cases = {
      {{"make", "taken.chest", "--size", "1G"},
       false,
       work + "/taken\\.chest is already there; a chest is never written over"},
      {{"make", "dangling.chest", "--size", "1G"},
       false,
       work + "/dangling\\.chest is already there; a chest is never written over"},
      {{"make", "small.chest", "--size", "127M"},
       false,
       "a chest smaller than 128 MB has no room for its own filesystem"},
      {{"make", "no/such/x.chest", "--size", "1G"},
       false,
       "there is no directory " + work +
           "/no/such; make it first, or choose another place for the chest"},
      {{"make", "closed/x.chest", "--size", "1G"},
       true,
       "I cannot make a file in " + work +
           "/closed: permission denied; choose a directory of your own for the chest"},
      // Root running for the owner may do there only what the owner may.
      {{"make", "closed/y.chest", "--size", "1G"},
       false,
       "I cannot make a file in " + work +
           "/closed: permission denied; choose a directory of your own for the chest"},
      {{"make", "huge.chest", "--size", "8000T"},
       false,
       "there is room for [0-9.]+ [KMGT]B at " + work + "; a chest of 8000 TB does not fit"},
  };
  for (const Case& c : cases) {
    if (c.as_user && ::geteuid() != 0) continue;
    const testing::ProgramResult ran = stand.Run(c.args, c.as_user);
    EXPECT_TRUE(std::regex_match(ran.err, std::regex("no — " + c.message + "\n"))) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.exit_code, 1);
  }
  EXPECT_EQ(stand.Calls(), Calls{});
  for (const char* name :
       {"/work/small.chest", "/work/huge.chest", "/work/closed/x.chest", "/work/closed/y.chest"}) {
    EXPECT_FALSE(std::filesystem::exists(stand.Path(name))) << name;
  }
}

// While cryptsetup runs, someone who may write in the directory puts a link
// to another file in the chest's place: nothing reaches that file, nothing
// stays attached, and the make says what happened.
TEST(MakeCommand, WorksOnTheFileItCreatedWhenItsNameIsSwappedForALink) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  const std::string chest = stand.Chest();
  const std::string victim = stand.Path("/victim");
  std::ofstream(victim) << "precious";
  stand.Program("cryptsetup",
                "if [ \"$1\" = luksFormat ]; then\n"
                "  mv " +
                    chest + " " + chest + ".moved && ln -s " + victim + " " + chest +
                    "\n"
                    "  for last; do :; done\n"
                    "  printf LUKS 1<> \"$last\"\n"
                    "fi\n");
  const testing::ProgramResult ran = stand.Run({"make", "box.chest", "--size", "128M"});
  EXPECT_TRUE(ran.err.ends_with("no — " + chest +
                                " was replaced by something else while the chest was being "
                                "made; nothing was made\n"))
      << ran.err;
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(sys::ReadFile(victim).value_or(""), "precious");
  EXPECT_EQ(sys::ReadFile(chest + ".moved").value_or("").substr(0, 4), "LUKS");
  EXPECT_TRUE(std::filesystem::is_symlink(chest));
  EXPECT_EQ(stand.Calls().size(), 1u);
}

TEST(MakeCommand, MakesAChestAsRootThroughTheSystemTools) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  const std::string chest = stand.Chest();
  const testing::ProgramResult ran = stand.Run({"make", "box.chest", "--size", "128m"});
  EXPECT_EQ(ran.err, MadeProgress(chest, "root"));
  const auto [made, room] = WithoutRoom(ran.out);
  EXPECT_EQ(made, MadeResult(chest));
  EXPECT_TRUE(room) << ran.out;
  EXPECT_EQ(ran.exit_code, 0);
  ExpectFullOfRandomBytes(chest);

  const std::string loop = stand.Loop();
  ASSERT_TRUE(loop.starts_with("/dev/loop")) << loop;
  const std::string mapping = "mavo-" + loop.substr(5);
  const std::string clear = "/dev/mapper/" + mapping;
  Calls calls = stand.Calls();
  // The filesystem is made in a fresh directory of root's (never under the
  // TMPDIR the caller gave), given to the owner while it is mounted there,
  // and removed again. The system's /run is the test kernel's.
  ASSERT_GE(calls.size(), 6u);
  const std::regex temp_mount("mount \\[-o\\] \\[nosuid,nodev\\] \\[" + clear + "\\] \\[(" +
                              stand.Path("/kernel") + "/run/mavo-chest/mavo-chest-[0-9]+)\\]");
  std::smatch temp;
  ASSERT_TRUE(std::regex_match(calls[5], temp, temp_mount)) << calls[5];
  EXPECT_EQ(calls, (Calls{
                       kFormatCall,
                       testing::kKeySlotsAsked,
                       "losetup [--find] [--show] [/dev/fd/N]",
                       "cryptsetup [open] [--key-file] [-] [" + loop + "] [" + mapping +
                           "] <correct horse>",
                       "mkfs.btrfs [-L] [mavo] [-f] [--mixed] [" + clear + "]",
                       "mount [-o] [nosuid,nodev] [" + clear + "] [" + temp[1].str() + "]",
                       "umount [" + temp[1].str() + "]",
                       "owner " + std::to_string(stand.owner()),
                       "mount [-o] [nosuid,nodev] [" + clear + "] [" + stand.MountPoint() + "]",
                       "umount [" + clear + "]",
                       "cryptsetup [close] [" + mapping + "]",
                       "losetup [-d] [" + loop + "]",
                   }));
  EXPECT_FALSE(std::filesystem::exists(temp[1].str()));
  // Root made the file for the owner, as the owner: it is the owner's.
  struct stat st {};
  ASSERT_EQ(::stat(chest.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(stand.owner()));
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

// A reader that goes away after the first line does not end the make midway:
// the make finishes, and, as its result could not be written, ends with a
// failure.
TEST(MakeCommand, FinishesWhenNoOneReadsItsOutputAnyMoreAndEndsWithAFailure) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  const testing::ProgramResult ran = testing::RunProgram(
      {"bash", "-c",
       "\"$0\" make box.chest --size 128M 2>&1 | { read -r line; }; echo \"${PIPESTATUS[0]}\"",
       stand.tool()},
      stand.Options(false));
  EXPECT_EQ(ran.out, "1\n") << ran.err;
  ExpectFullOfRandomBytes(stand.Chest());
  ASSERT_FALSE(stand.Calls().empty());
  EXPECT_TRUE(stand.Calls().back().starts_with("losetup [-d] ")) << stand.Calls().back();
}

// The command it prints to open the chest takes the path back as one word
// when pasted into a shell.
TEST(MakeCommand, MakesAChestThroughTheDesktopServiceForAnOrdinaryUser) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  const std::string chest = stand.Path("/work/ann's books.chest");
  const testing::ProgramResult ran = stand.Run({"make", chest, "--size=128M"}, true);
  // The disk service lays the chest out its own way, and says so first.
  EXPECT_EQ(ran.err,
            "through the desktop's disk service a 128 MB chest has room for about 31 MB of books, "
            "as the service lays out its filesystem itself; made as root (sudo mavo-chest make "
            "\u2026) it would have about 106 MB, and so would a chest of 203 MB (--size 203M) made "
            "this way\n" +
                MadeProgress(chest, "the desktop's disk service"));
  EXPECT_EQ(WithoutRoom(ran.out).first,
            MadeResult(chest, "'" + stand.Path("/work/ann") + "'\\''s books.chest'"));
  EXPECT_EQ(ran.exit_code, 0);
  ExpectFullOfRandomBytes(chest);
  EXPECT_EQ(stand.Calls(), (Calls{
                               kServiceAsked,
                               kAuthorityAsked,
                               kFormatCall,
                               testing::kKeySlotsAsked,
                               "udisksctl [loop-setup] [-f] [/dev/fd/N] [--no-user-interaction]",
                               kServiceUnlock,
                               kServiceFormat,
                               "udisksctl [mount] [-b] [/dev/dm-3] [--no-user-interaction]",
                               "udisksctl [unmount] [-b] [/dev/dm-3] [--no-user-interaction]",
                               "udisksctl [lock] [-b] [/dev/loop7] [--no-user-interaction]",
                               "udisksctl [loop-delete] [-b] [/dev/loop7] [--no-user-interaction]",
                           }));
}

struct OnTerminal {
  std::string terminal;  // what the tool showed on its terminal
  testing::ProgramResult result;
};

// Runs the tool with a fresh pseudo-terminal as its controlling terminal,
// typing each line once the prompt before it has been shown. The terminal
// neither echoes nor translates, so it shows exactly what the tool wrote.
OnTerminal RunOnTerminal(const StandIns& stand, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& dialogue) {
  OnTerminal on;
  testing::Terminal terminal;
  if (!terminal.ok()) return on;
  const std::string out = stand.Path("/out");
  const std::string err = stand.Path("/err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    terminal.TakeInChild();
    const int null = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    testing::ExecInChild(stand.Argv(args, false), stand.Options(false));
  }
  for (const auto& [prompt, typed] : dialogue) {
    (void)terminal.WaitFor(prompt);
    terminal.Type(typed);
  }
  const int status = testing::WaitOrKill(pid);
  on.terminal = terminal.Finish();
  on.result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  on.result.out = sys::ReadFile(out).value_or("");
  on.result.err = sys::ReadFile(err).value_or("");
  return on;
}

TEST(MakeCommand, AsksTwiceOnTheTerminalAndMakesNothingWhenTheAnswersDiffer) {
  StandIns stand;
  stand.passphrase_file = false;
  stand.Program("stty", "");
  const std::string first =
      "choose a passphrase for the chest — without it, only a recovery key "
      "(mavo-chest recovery-key) opens it: ";
  const std::string again = "the same passphrase again: ";
  const OnTerminal on = RunOnTerminal(stand, {"make", "box.chest", "--size", "128M"},
                                      {{first, "correct horse\n"}, {again, "correct horse \n"}});
  EXPECT_EQ(on.terminal, first + "\r\n" + again + "\r\n");
  EXPECT_EQ(on.result.err, "no — the two passphrases differ; nothing was made\n");
  EXPECT_EQ(on.result.out, "");
  EXPECT_EQ(on.result.exit_code, 1);
  Calls want = StandIns::AskedFirst(false);
  for (const char* line : {"stty [-echo]", "stty [echo]", "stty [-echo]", "stty [echo]"}) {
    want.emplace_back(line);
  }
  EXPECT_EQ(stand.Calls(), want);
  EXPECT_FALSE(std::filesystem::exists(stand.Chest()));
}

TEST(OpenCommand, OpensAsRootAndSaysWhereItIsAndHowToCloseIt) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  const std::string chest = stand.Chest();
  // losetup warns about files too small to hold a block.
  stand.PutChest();
  const testing::ProgramResult ran = stand.Run({"open", "./sub/../box.chest"});
  const std::string mount = stand.MountPoint();
  EXPECT_EQ(ran.out, "open at " + mount + "\nYour vault is there:  mavo " + mount +
                         "\nClose it after:       mavo-chest close " + chest + "\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.exit_code, 0);
  const std::string loop = stand.Loop();
  const std::string mapping = "mavo-" + loop.substr(loop.rfind('/') + 1);
  EXPECT_EQ(
      stand.Calls(),
      (Calls{
          testing::kKeySlotsAsked,
          "losetup [--find] [--show] [/dev/fd/N]",
          "cryptsetup [open] [--key-file] [-] [" + loop + "] [" + mapping + "] <correct horse>",
          "mount [-o] [nosuid,nodev] [/dev/mapper/" + mapping + "] [" + mount + "]",
      }));
}

TEST(OpenCommand, OpensThroughTheDesktopServiceForAnOrdinaryUser) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  const std::string chest = stand.Chest();
  stand.PutChest();
  const testing::ProgramResult ran = stand.Run({"open", "box.chest"}, true);
  EXPECT_EQ(ran.out,
            "open at /media/u/mavo\nYour vault is there:  mavo /media/u/mavo\n"
            "Close it after:       mavo-chest close " +
                chest + "\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(stand.Calls(), (Calls{
                               kServiceAsked,
                               kAuthorityAsked,
                               testing::kKeySlotsAsked,
                               "udisksctl [loop-setup] [-f] [/dev/fd/N] [--no-user-interaction]",
                               kServiceUnlock,
                               "udisksctl [mount] [-b] [/dev/dm-3] [--no-user-interaction]",
                           }));
}

// The commands it prints for the user to run take the chest and the mount
// point back as one word each when pasted into a shell, and a control
// character in a name reaches the terminal only as an escape.
TEST(OpenCommand, PrintsCommandsThatTheShellTakesBackWordForWord) {
  SKIP_UNLESS_LOOP_DEVICES();
  const struct {
    std::string name;    // in /work
    std::string quoted;  // the chest in the close command, with ROOT for /work
  } cases[] = {
      {"my books \u00e9.chest", "'ROOT/my books \u00e9.chest'"},
      {"ann's.chest", R"('ROOT/ann'\''s.chest')"},
      {"tab\there.chest", R"($'ROOT/tab\there.chest')"},
  };
  for (const auto& c : cases) {
    StandIns stand;
    stand.Program("udisksctl",
                  "case \"$1\" in\n"
                  "  loop-setup) echo \"Mapped file $3 as /dev/loop7.\" ;;\n"
                  "  unlock) echo \"Unlocked $3 as /dev/dm-3.\" ;;\n"
                  "  mount) echo \"Mounted $3 at /media/u/my vault\" ;;\n"
                  "esac\n");
    const std::string chest = stand.Path("/work/" + c.name);
    ASSERT_TRUE(std::ofstream(chest) << kLuksMagic);
    StandIns::LetEveryoneWrite(chest);
    std::string quoted = c.quoted;
    quoted.replace(quoted.find("ROOT"), 4, stand.Path("/work"));
    const testing::ProgramResult ran = stand.Run({"open", chest}, true);
    EXPECT_EQ(ran.out,
              "open at /media/u/my vault\nYour vault is there:  mavo '/media/u/my vault'\n"
              "Close it after:       mavo-chest close " +
                  quoted + "\n")
        << c.name;
    EXPECT_EQ(ran.err, "") << c.name;
    EXPECT_EQ(ran.exit_code, 0) << c.name;
  }
}

// Where the disk service is away, or polkit would want a password no one is
// there to type, make, open and enter say so before any passphrase is asked
// for (none could be given here) and before anything is written.
TEST(DesktopService, RefusesAtOnceWhereItWillNotServeTheUser) {
  SKIP_UNLESS_LOOP_DEVICES();
  const std::string not_running =
      "no — the desktop's disk service (udisks2) is not running here, so I cannot open chests as "
      "you; run me as root (sudo mavo-chest …) or start the service\n";
  const std::string refusal =
      "no — this is not an active local session, so the disk service will not do it without a "
      "password.\n"
      "Run it from the terminal on your own desktop, where it needs neither sudo nor a password "
      "—\n"
      "or, from a remote session, as root.\n";
  struct Case {
    std::string service;
    std::string authority;
    std::string err;
    Calls calls;
  };
  const std::vector<Case> cases = {
      {testing::kServiceMasked, testing::kAuthorized, not_running, {kServiceAsked}},
      {testing::kServiceRuns, testing::kChallenge, refusal, {kServiceAsked, kAuthorityAsked}},
  };
  for (const Calls& args : {Calls{"make", "new.chest", "--size", "128M"},
                            Calls{"open", "box.chest"}, Calls{"enter", "box.chest"}}) {
    for (const Case& c : cases) {
      StandIns stand;
      stand.passphrase_file = false;
      ASSERT_TRUE(std::ofstream(stand.Chest()));
      StandIns::LetEveryoneWrite(stand.Chest());
      stand.Answers(c.service, c.authority);
      const testing::ProgramResult ran = stand.Run(args, true);
      EXPECT_EQ(ran.err, c.err) << args[0];
      EXPECT_EQ(ran.out, "") << args[0];
      EXPECT_EQ(ran.exit_code, 1) << args[0];
      EXPECT_EQ(stand.Calls(), c.calls) << args[0];
      EXPECT_FALSE(std::filesystem::exists(stand.Path("/work/new.chest"))) << args[0];
    }
  }
}

// A chest is a regular file: a directory or a pipe at the path (or a link
// to one) is refused as a missing one is, before anything is attached.
TEST(OpenCommand, RefusesAMissingChestOrAnyFlagAndRunsNothing) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  ASSERT_TRUE(std::ofstream(stand.Chest()));
  std::filesystem::create_directory(stand.Path("/work/dir.chest"));
  std::filesystem::create_directory_symlink(stand.Path("/work/dir.chest"),
                                            stand.Path("/work/to-dir.chest"));
  ASSERT_EQ(::mkfifo(stand.Path("/work/pipe.chest").c_str(), 0666), 0);
  const auto no_regular_file = [&](const std::string& name) {
    return stand.Path("/work/" + name) + " is not a chest: a chest is a regular file";
  };
  const struct {
    Calls args;
    std::string message;
    // Whether it got as far as asking the disk service whether it will
    // serve at all: a refusal of the path comes after that.
    bool asks;
  } cases[] = {
      {{"open", "nothing.chest"},
       "there is no chest at " + stand.Path("/work/nothing.chest"),
       true},
      {{"open", "dir.chest"}, no_regular_file("dir.chest"), true},
      {{"open", "to-dir.chest"}, no_regular_file("to-dir.chest"), true},
      {{"open", "pipe.chest"}, no_regular_file("pipe.chest"), true},
      {{"open", "box.chest", "--force=yes"}, "I do not know the flag \"--force=yes\"", false},
      {{"open", "--size", "2G", "box.chest"}, "I do not know the flag \"--size\"", false},
      {{"open"}, "name the chest's file", false},
      {{"open", "box.chest", "other.chest"}, "I do not know \"other.chest\"", false},
  };
  Calls asked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const testing::ProgramResult ran = stand.Run(c.args, true);
    EXPECT_EQ(ran.err, "no — " + c.message + "\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.exit_code, 1);
    if (c.asks) {
      const Calls first = StandIns::AskedFirst(true);
      asked.insert(asked.end(), first.begin(), first.end());
    }
  }
  // Nothing was attached.
  EXPECT_EQ(stand.Calls(), asked);
}

// What refuses an open or an enter needs no passphrase, so it comes before
// the prompt; with no way to give one, a refusal after it would read
// differently. The kernel shows the chest attached but not unlocked: the
// words say so, and how to end it.
TEST(OpenCommand, RefusesBeforeAskingForThePassphrase) {
  SKIP_UNLESS_LOOP_DEVICES();
  StandIns stand;
  stand.passphrase_file = false;
  stand.PutChest(std::string(1 << 20, 'c'));
  for (const char* command : {"open", "enter"}) {
    stand.Inject(0, 0, 0);
    const testing::ProgramResult ran = stand.Run({command, "box.chest"});
    EXPECT_EQ(ran.err, "no — " + stand.Chest() + " is not a chest: it holds no LUKS header\n");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(stand.Calls(), StandIns::AskedFirst(false)) << command;
  }
  if (::geteuid() != 0) return;
  stand.PutChest();
  const std::string loop = stand.AttachChest();
  ASSERT_FALSE(loop.empty());
  for (const char* command : {"open", "enter"}) {
    stand.Inject(0, 0, 0);
    const testing::ProgramResult ran = stand.Run({command, "box.chest"});
    EXPECT_EQ(ran.err, "no — " + stand.Chest() + " is already open, attached to " + loop +
                           " but locked: run mavo-chest close " + stand.Chest() + "\n");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(stand.Calls(), Calls{}) << command;
  }
}

// A kernel without the device-mapper can attach a chest but never unlock
// it: make, open and enter say so before the fill or the prompt, whoever
// does the privileged steps.
TEST(OpenCommand, RefusesAKernelWithoutTheDeviceMapperBeforeAnything) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  stand.passphrase_file = false;
  stand.device_mapper = false;
  stand.PutChest();
  for (const bool as_user : {false, true}) {
    for (const Calls& args : {Calls{"make", "--size", "128M", "new.chest"},
                              Calls{"open", "box.chest"}, Calls{"enter", "box.chest"}}) {
      const testing::ProgramResult ran = stand.Run(args, as_user);
      EXPECT_EQ(ran.err,
                "no \u2014 the device-mapper is not in the running kernel, and no module on disk "
                "adds it, so a chest cannot be unlocked here\n")
          << args.front() << (as_user ? " as a user" : " as root");
      EXPECT_EQ(ran.exit_code, 1);
    }
  }
  EXPECT_EQ(stand.Calls(), Calls{});
  EXPECT_FALSE(std::filesystem::exists(stand.Path("/work/new.chest")));
}

// Root acts for the user sudo names and for no one it would have to guess:
// a SUDO_UID that is not plain digits, or names a uid the user database does
// not know, is refused before anything is done.
TEST(RootForAUser, RefusesASudoUidThatNamesNoOneBeforeAnything) {
  SKIP_UNLESS_ROOT();
  StandIns stand;
  stand.PutChest();
  const std::string unknown = std::to_string(60000 + ::getpid() % 5000);
  ASSERT_EQ(::getpwuid(static_cast<uid_t>(std::stoi(unknown))), nullptr);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {unknown, "there is no user with uid " + unknown},
      {"abc", "\"abc\" is no user id"},
      {"-1", "\"-1\" is no user id"},
      {"", "\"\" is no user id"},
  };
  for (const auto& [value, why] : cases) {
    stand.sudo_uid_text = value;
    for (const Calls& args :
         {Calls{"make", "--size", "64M", "new.chest"}, Calls{"open", "box.chest"},
          Calls{"enter", "box.chest"}, Calls{"passphrase", "box.chest"}}) {
      const testing::ProgramResult ran = stand.Run(args);
      EXPECT_EQ(ran.err, "no \u2014 SUDO_UID names no one I can act for: " + why + "\n")
          << value << " " << args.front();
      EXPECT_EQ(ran.exit_code, 1);
    }
  }
  EXPECT_EQ(stand.Calls(), Calls{});
  EXPECT_FALSE(std::filesystem::exists(stand.Path("/work/new.chest")));
}

// Root running for a user lends the programs that work on the user's own
// chest file nothing: make's luksFormat and the look at the key slots that
// make and open take run as the user; the privileged steps as root.
TEST(RootForAUser, RunsTheProgramsOnTheUsersChestFileAsTheUser) {
  SKIP_UNLESS_ROOT();
  for (const Calls& args :
       {Calls{"make", "new.chest", "--size", "128M"}, Calls{"open", "box.chest"}}) {
    StandIns stand;
    stand.PutChest();
    stand.Program("cryptsetup", "echo \"uid $(id -u)\" >> \"$here/calls.log\"\n");
    const testing::ProgramResult ran = stand.Run(args);
    ASSERT_EQ(ran.exit_code, 0) << args[0] << ": " << ran.err;
    const std::string user = "uid " + std::to_string(stand.owner());
    Calls programs;
    for (const std::string& line : stand.Calls()) {
      if (line.starts_with("cryptsetup [luksFormat]") ||
          line.starts_with("cryptsetup [luksDump]") || line.starts_with("cryptsetup [open]") ||
          line.starts_with("cryptsetup [close]")) {
        programs.push_back(line.substr(0, line.find(']') + 1));
      } else if (line.starts_with("uid ")) {
        programs.back() += " as " + (line == user ? std::string("the user") : line);
      }
    }
    const Calls opened = {"cryptsetup [luksDump] as the user", "cryptsetup [open] as uid 0"};
    const Calls want =
        args[0] == "open"
            ? opened
            : Calls{"cryptsetup [luksFormat] as the user", "cryptsetup [luksDump] as the user",
                    "cryptsetup [open] as uid 0", "cryptsetup [close] as uid 0"};
    EXPECT_EQ(programs, want) << args[0];
  }
}

TEST(CloseCommand, ClosesAChestTheKernelShowsOpenWithEitherKeeper) {
  SKIP_UNLESS_ROOT();
  for (const bool as_user : {false, true}) {
    StandIns stand;
    stand.passphrase_file = false;
    const std::string chest = stand.Chest();
    stand.PutChest();
    const std::string loop = stand.AttachChest();
    ASSERT_TRUE(loop.starts_with("/dev/loop")) << loop;
    const testing::ProgramResult ran = stand.Run({"close", "box.chest"}, as_user);
    EXPECT_EQ(ran.out, "closed. " + chest + " is one file again.\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.exit_code, 0);
    const Calls want =
        as_user ? Calls{"udisksctl [lock] [-b] [" + loop + "] [--no-user-interaction]",
                        "udisksctl [loop-delete] [-b] [" + loop + "] [--no-user-interaction]"}
                : Calls{"cryptsetup [close] [mavo-" + loop.substr(5) + "]",
                        "losetup [-d] [" + loop + "]"};
    EXPECT_EQ(stand.Calls(), want) << (as_user ? "as user" : "as root");
  }
}

// A file whose own name ends as the kernel marks a removed file's name is no
// removed file: root, root for its owner and its owner at the desktop close
// it like any other.
TEST(CloseCommand, ClosesAChestWhoseNameEndsAsARemovedFilesDoes) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* who;
    bool for_owner;  // under sudo, for the owner of the file
    bool as_user;
  } cases[] = {
      {"root", false, false}, {"root for its owner", true, false}, {"its owner", false, true}};
  for (const auto& c : cases) {
    StandIns stand;
    stand.passphrase_file = false;
    if (!c.for_owner) stand.OwnedBy(std::nullopt);
    const std::string name = "box.chest (deleted)";
    const std::string chest = stand.Path("/work/" + name);
    ASSERT_TRUE(std::ofstream(chest) << std::string(1 << 20, 'c')) << c.who;
    const uid_t owner = c.as_user ? testing::kUser : c.for_owner ? stand.owner() : 0;
    ASSERT_EQ(::chown(chest.c_str(), owner, owner), 0);
    const std::string loop = testing::AttachForReal(chest);
    ASSERT_TRUE(loop.starts_with("/dev/loop")) << loop;
    const testing::LoopDevicesReleased released(loop);

    const testing::ProgramResult ran = stand.Run({"close", name}, c.as_user);

    EXPECT_EQ(ran.err, "") << c.who;
    EXPECT_EQ(ran.out, "closed. " + chest + " is one file again.\n") << c.who;
    const Calls want =
        c.as_user ? Calls{"udisksctl [lock] [-b] [" + loop + "] [--no-user-interaction]",
                          "udisksctl [loop-delete] [-b] [" + loop + "] [--no-user-interaction]"}
                  : Calls{"cryptsetup [close] [mavo-" + loop.substr(5) + "]",
                          "losetup [-d] [" + loop + "]"};
    EXPECT_EQ(stand.Calls(), want) << c.who;
  }
}

TEST(CloseCommand, SaysAChestThatIsNotOpenIsNotOpenAndAsksForNothing) {
  StandIns stand;
  stand.passphrase_file = false;
  ASSERT_TRUE(std::ofstream(stand.Chest()));
  for (const bool as_user : {false, true}) {
    const testing::ProgramResult ran = stand.Run({"close", "box.chest"}, as_user);
    EXPECT_EQ(ran.err, "no — " + stand.Chest() + " is not open\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.exit_code, 1);
  }
  const testing::ProgramResult flagged = stand.Run({"close", "box.chest", "--force"});
  EXPECT_EQ(flagged.err, "no — I do not know the flag \"--force\"\n");
  // After "--", a name that begins with a dash is the chest's.
  const testing::ProgramResult dashed = stand.Run({"close", "--", "--force"});
  EXPECT_EQ(dashed.err, "no — " + stand.Path("/work/--force") + " is not open\n");
  EXPECT_EQ(stand.Calls(), Calls{});
}

// A chest as far as the stand-in cryptsetup can tell: it begins with LUKS's
// magic. The stand-in changes the passphrase only for the right current one,
// and records what it read as the new one and whether the passphrase files'
// names reached it; asked to be verbose, the add names the key slot its
// secret opened (0 the passphrase's, 1 the recovery key's).
const std::string kLuksChest = "LUKS\xba\xbe" + std::string(4096, 'c');

// With tell_uid, the key slot's rewrite also says whose it ran as.
void ChangingCryptsetup(StandIns& stand, bool tell_uid = false) {
  stand.Program(
      "cryptsetup",
      std::string(tell_uid ? "tell_uid=1\n" : "") +
          "case \"$1\" in\n"
          "  open)\n"
          "    case \"$input\" in\n"
          "      'correct horse') echo 'Key slot 0 unlocked.' ;;\n"
          "      ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567) echo 'Key slot 1 unlocked.' ;;\n"
          "      *) echo 'No key available with this passphrase.'; exit 2 ;;\n"
          "    esac ;;\n"
          "  luksDump)\n"
          "    printf 'Keyslots:\\n  0: luks2\\n'\n"
          "    if [ -e \"$here/has-recovery\" ]; then\n"
          "      printf '  1: luks2\\nTokens:\\n  0: mavo-chest-recovery\\n\\tKeyslot:    1\\n'\n"
          "    fi ;;\n"
          "  luksChangeKey | luksAddKey)\n"
          "    for last; do :; done\n"
          "    echo \"new <$(cat \"$last\")> withheld \"\\\n"
          "\"<${MAVO_CHEST_PASSPHRASE_FILE-}${MAVO_CHEST_NEW_PASSPHRASE_FILE-}>\"\\\n"
          "\"${tell_uid:+ as uid $(id -u)}\" \\\n"
          "      >> \"$here/calls.log\"\n"
          "    case \"$input\" in\n"
          "      'correct horse') opened=0 ;;\n"
          "      ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567) opened=1 ;;\n"
          "      *) echo 'No key available with this passphrase.'; exit 2 ;;\n"
          "    esac\n"
          "    case \" $* \" in *' --verbose '*) echo \"Key slot $opened unlocked.\" ;; esac ;;\n"
          "esac\n");
}

// What every passphrase and recovery-key command test starts from: the
// stand-ins, with the stand-in cryptsetup above and a chest it takes for
// one, the owner's own for an ordinary user's run.
struct ChestToChange {
  explicit ChestToChange(bool as_user = false, bool tell_uid = false) {
    ChangingCryptsetup(stand, tell_uid);
    stand.PutChest(kLuksChest);
    if (as_user && ::geteuid() == 0) {
      EXPECT_EQ(::chown(stand.Chest().c_str(), testing::kUser, testing::kUser), 0);
    }
  }
  // The uid the programs on the chest file run as: the owner's, for root
  // running for the owner and for an ordinary user alike.
  [[nodiscard]] int RunsAs(bool as_user) const {
    if (::geteuid() != 0) return static_cast<int>(::getuid());
    return as_user ? testing::kUser : stand.owner();
  }

  StandIns stand;
};

// The current passphrase, checked before a new one is asked for.
const std::string kCheckCall =
    "cryptsetup [open] [--test-passphrase] [--verbose] [--key-file] [-] [/dev/fd/N] <correct "
    "horse>";
// The new key slot costs what a new chest's does.
const std::string kChangeArgs =
    "cryptsetup [luksChangeKey] [--pbkdf] [argon2id] [--pbkdf-memory] [262144] "
    "[--pbkdf-force-iterations] [4] [--pbkdf-parallel] [4] [--key-file] [-] [/dev/fd/N] "
    "[/dev/fd/N] ";
const std::string kChangeCall = kChangeArgs + "<correct horse>";
// A recovery key's add: the derivation every key slot gets, and the key slot
// the secret given opened named, as its own unlock checks that secret.
std::string RecoveryKeyAdd(int slot, const std::string& unlocking) {
  return "cryptsetup [luksAddKey] [--pbkdf] [argon2id] [--pbkdf-memory] [262144] "
         "[--pbkdf-force-iterations] [4] [--pbkdf-parallel] [4] [--verbose] [--key-file] [-] "
         "[--new-key-slot] [" +
         std::to_string(slot) + "] [/dev/fd/N] [/dev/fd/N] <" + unlocking + ">";
}
std::string RecoveryMark(int token, int slot) {
  return "cryptsetup [token] [import] [--json-file] [-] [--token-id] [" + std::to_string(token) +
         "] [--key-slot] [" + std::to_string(slot) +
         "] [/dev/fd/N] <{\"type\":\"mavo-chest-recovery\",\"keyslots\":[]}>";
}

// The calls with each recovery key but `known` (the one the test typed)
// written NEW-KEY: the one the run made, which no test can know.
Calls WithNewKeysNamed(Calls calls, const std::string& known) {
  static const std::regex kKey("(?:[2-9A-HJ-NP-Z]{5}-){5}[2-9A-HJ-NP-Z]{5}");
  for (std::string& call : calls) {
    std::string named;
    std::sregex_iterator it(call.begin(), call.end(), kKey);
    std::size_t from = 0;
    for (; it != std::sregex_iterator(); ++it) {
      const auto at = static_cast<std::size_t>(it->position());
      named.append(call, from, at - from);
      named += it->str() == known ? known : "NEW-KEY";
      from = at + it->str().size();
    }
    named.append(call, from);
    call = std::move(named);
  }
  return calls;
}

// Root for the owner (SUDO_UID) and an ordinary user alike run cryptsetup on
// the chest file itself, as the owner: no loop device, no disk service, and
// nothing of root's.
TEST(PassphraseCommand, ChangesItWithEachSecretOffTheCommandLineForEitherKindOfUser) {
  for (const bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "an ordinary user" : "root for the owner");
    ChestToChange chest(as_user, true);
    StandIns& stand = chest.stand;
    const testing::ProgramResult ran = stand.Run({"passphrase", "./box.chest"}, as_user);
    EXPECT_EQ(ran.out, "changed. " + stand.Chest() + " opens with the new passphrase only.\n");
    EXPECT_EQ(ran.err, "checking the passphrase…\n");
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(stand.Calls(),
              (Calls{testing::kKeySlotsAsked, kCheckCall, kChangeCall,
                     "new <" + std::string(testing::kNewPassphrase) + "> withheld <> as uid " +
                         std::to_string(chest.RunsAs(as_user)),
                     testing::kKeySlotsAsked}));
  }
}

// With no way to give a passphrase (no file, no terminal), a refusal that
// came after a prompt would read differently.
TEST(PassphraseCommand, RefusesBeforeAskingForAnyPassphrase) {
  ChestToChange to_change;
  StandIns& stand = to_change.stand;
  stand.passphrase_file = false;
  stand.new_passphrase_file = false;
  stand.PutChest(std::string(1 << 20, 'c'));
  std::filesystem::create_directory(stand.Path("/work/dir.chest"));
  const std::string chest = stand.Chest();
  const struct {
    Calls args;
    std::string error;
  } cases[] = {
      {{"nothing.chest"}, "there is no chest at " + stand.Path("/work/nothing.chest")},
      {{"dir.chest"}, stand.Path("/work/dir.chest") + " is not a chest: a chest is a regular file"},
      {{"box.chest"}, chest + " is not a chest: it holds no LUKS header"},
      {{"box.chest", "--size", "2G"}, "I do not know the flag \"--size\""},
      {{}, "name the chest's file"},
  };
  for (const char* command : {"passphrase", "recovery-key"}) {
    for (const auto& c : cases) {
      stand.Inject(0, 0, 0);
      Calls args = c.args;
      args.insert(args.begin(), command);
      const testing::ProgramResult ran = stand.Run(args);
      EXPECT_EQ(ran.err, "no — " + c.error + "\n") << command;
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.exit_code, 1);
      // Each refusal is the tool's own: nothing was run.
      EXPECT_EQ(stand.Calls(), Calls{}) << command << ": " << c.error;
    }
  }
}

TEST(PassphraseCommand, RefusesAChestThatIsOpenBeforeAskingForAnyPassphrase) {
  SKIP_UNLESS_ROOT();
  ChestToChange to_change;
  StandIns& stand = to_change.stand;
  stand.passphrase_file = false;
  const std::string loop = stand.AttachChest();
  ASSERT_FALSE(loop.empty());
  for (const auto& [command, change] : {std::pair{"passphrase", "change its passphrase"},
                                        std::pair{"recovery-key", "give it a recovery key"}}) {
    stand.Inject(0, 0, 0);
    const testing::ProgramResult ran = stand.Run({command, "box.chest"});
    EXPECT_EQ(ran.err, "no — " + stand.Chest() + " is open; close it first, then " + change + "\n");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(stand.Calls(), Calls{});
  }
}

// Found out before anything new is read or made: by the check for the
// passphrase command, by the new key's own unlock for recovery-key, whose
// key is derived once.
TEST(PassphraseCommand, AWrongCurrentPassphraseChangesNothing) {
  const std::string wrong = "correct horse ";
  const struct {
    const char* command;
    Calls calls;
  } cases[] = {
      {"passphrase",
       {testing::kKeySlotsAsked,
        "cryptsetup [open] [--test-passphrase] [--verbose] [--key-file] [-] [/dev/fd/N] <" + wrong +
            ">"}},
      {"recovery-key",
       {testing::kKeySlotsAsked, RecoveryKeyAdd(1, wrong), "new <NEW-KEY> withheld <>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ChestToChange to_change;
    StandIns& stand = to_change.stand;
    ASSERT_TRUE(std::ofstream(stand.Path("/phrase")) << wrong << "\n");
    const testing::ProgramResult ran = stand.Run({c.command, "box.chest"});
    EXPECT_EQ(ran.err, "checking the passphrase…\nno — the passphrase does not open " +
                           stand.Chest() + "; nothing was changed\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(WithNewKeysNamed(stand.Calls(), ""), c.calls);
  }
}

// The recovery key a command line would never see: made here, handed to
// cryptsetup through a pipe, shown once on standard output; for root acting
// for the owner and an ordinary user alike, as the owner. The passphrase
// given is checked by the new key's own unlock.
TEST(RecoveryKeyCommand, ShowsANewKeyOnceThatOnlyAPipeCarriesForEitherKindOfUser) {
  for (const bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "an ordinary user" : "root for the owner");
    ChestToChange chest(as_user, true);
    StandIns& stand = chest.stand;
    const testing::ProgramResult ran = stand.Run({"recovery-key", "box.chest"}, as_user);
    EXPECT_EQ(ran.err, "checking the passphrase…\n");
    EXPECT_EQ(ran.exit_code, 0);
    const std::regex shown(
        "the recovery key of (.*):\n\n    ((?:[2-9A-HJ-NP-Z]{5}-){5}[2-9A-HJ-NP-Z]{5})\n\n"
        "It opens the chest wherever its passphrase is asked for, typed as it is here\n"
        "\\(blanks, dashes and letter case do not matter\\), and gives it a new passphrase\n"
        "when that one is forgotten: mavo-chest passphrase (.*)\n"
        "Write it down and keep it away from the chest\\. It is shown only this once\\.\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ran.out, m, shown)) << ran.out;
    EXPECT_EQ(m[1], stand.Chest());
    EXPECT_EQ(m[3], stand.Chest());
    const std::string key = m[2];
    EXPECT_EQ(stand.Calls(), (Calls{testing::kKeySlotsAsked, RecoveryKeyAdd(1, "correct horse"),
                                    "new <" + key + "> withheld <> as uid " +
                                        std::to_string(chest.RunsAs(as_user)),
                                    RecoveryMark(0, 1)}));
  }
}

// The recovery key, typed in lower case with blanks, opens the chest in the
// passphrase's place: a new recovery key then joins it, as the key slot the
// secret given opened is never emptied, and a new passphrase replaces the
// forgotten one and keeps it.
TEST(RecoveryKeyCommand, TakesTheRecoveryKeyAsTypedWhereThePassphraseIsAsked) {
  const std::string key = "ABCDE-FGHJK-LMNPQ-RSTUV-WXYZ2-34567";
  const struct {
    const char* command;
    std::string err;
    std::string out_ends;  // {chest} stands for the path
    Calls calls;
  } cases[] = {
      {"recovery-key",
       "checking the passphrase…\n"
       "token 0 marks key slot 1 as the recovery key's, but the passphrase given opens key slot 1: "
       "the mark is left alone\n",
       "only this once.\n",
       {testing::kKeySlotsAsked, RecoveryKeyAdd(2, key), "new <NEW-KEY> withheld <>",
        RecoveryMark(1, 2)}},
      {"passphrase",
       "checking the passphrase…\n"
       "the new passphrase is in key slot 2; emptying key slot 0, the forgotten one's: it is the "
       "one key slot besides the recovery key's…\n",
       "changed. {chest} opens with the new passphrase and its recovery key.\n",
       {testing::kKeySlotsAsked,
        "cryptsetup [open] [--test-passphrase] [--verbose] [--key-file] [-] [/dev/fd/N] <" + key +
            ">",
        "cryptsetup [luksAddKey] [--pbkdf] [argon2id] [--pbkdf-memory] [262144] "
        "[--pbkdf-force-iterations] [4] [--pbkdf-parallel] [4] [--key-file] [-] [--new-key-slot] "
        "[2] [/dev/fd/N] [/dev/fd/N] <" +
            key + ">",
        "new <" + std::string(testing::kNewPassphrase) + "> withheld <>",
        "cryptsetup [luksKillSlot] [--batch-mode] [/dev/fd/N] [0]", testing::kKeySlotsAsked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ChestToChange to_change;
    StandIns& stand = to_change.stand;
    ASSERT_TRUE(std::ofstream(stand.Path("/bin/has-recovery")) << "yes");
    ASSERT_TRUE(std::ofstream(stand.Path("/phrase")) << "abcde fghjk lmnpq rstuv wxyz2 34567\n");
    const testing::ProgramResult ran = stand.Run({c.command, "box.chest"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.err, c.err);
    std::string out_ends = c.out_ends;
    if (const std::size_t at = out_ends.find("{chest}"); at != std::string::npos) {
      out_ends.replace(at, 7, stand.Chest());
    }
    EXPECT_TRUE(ran.out.ends_with(out_ends)) << ran.out;
    EXPECT_EQ(WithNewKeysNamed(stand.Calls(), key), c.calls);
  }
}

// On the terminal the new passphrase is asked twice; without the new one's
// file it is asked there even when the current one comes from a file.
TEST(PassphraseCommand, AsksForTheNewPassphraseTwiceOnTheTerminal) {
  const std::string current = "chest passphrase: ";
  const std::string fresh =
      "choose a new passphrase — without it, only a recovery key (mavo-chest "
      "recovery-key) opens the chest: ";
  const std::string again = "the same passphrase again: ";
  const struct {
    bool current_from_file;
    std::vector<std::pair<std::string, std::string>> dialogue;
    std::string err;
  } cases[] = {
      {false,
       {{current, "correct horse\n"}, {fresh, "battery staple\n"}, {again, "battery stapel\n"}},
       "checking the passphrase…\nno — the two passphrases differ; nothing was changed\n"},
      {true,
       {{fresh, "battery staple\n"}, {again, "battery staple\n"}},
       "checking the passphrase…\n"},
  };
  for (const auto& c : cases) {
    ChestToChange to_change;
    StandIns& stand = to_change.stand;
    stand.Program("stty", "");
    stand.passphrase_file = c.current_from_file;
    stand.new_passphrase_file = false;
    const OnTerminal on = RunOnTerminal(stand, {"passphrase", "box.chest"}, c.dialogue);
    std::string shown;
    Calls calls = {testing::kKeySlotsAsked};
    // The current passphrase is checked as soon as it is in.
    if (c.current_from_file) calls.push_back(kCheckCall);
    for (const auto& [prompt, typed] : c.dialogue) {
      shown += prompt + "\r\n";
      calls.insert(calls.end(), {"stty [-echo]", "stty [echo]"});
      if (prompt == current) calls.push_back(kCheckCall);
    }
    EXPECT_EQ(on.terminal, shown);
    EXPECT_EQ(on.result.err, c.err);
    if (c.err.find("no —") == std::string::npos) {
      EXPECT_EQ(on.result.exit_code, 0);
      calls.insert(calls.end(),
                   {kChangeCall, "new <battery staple> withheld <>", testing::kKeySlotsAsked});
    }
    EXPECT_EQ(stand.Calls(), calls);
  }
}

// A passphrase typed on the terminal may be mistyped: open asks again, three
// times in all, each try attached and undone afresh; from a file it is read
// once. The stand-in cryptsetup opens only for "correct horse".
TEST(OpenCommand, AsksUpToThreeTimesOnTheTerminalAndOnceFromAFile) {
  SKIP_UNLESS_ROOT();
  const std::string prompt = "chest passphrase: ";
  const std::string no_key = "no — cryptsetup: No key available with this passphrase.\n";
  struct Case {
    std::vector<std::string> typed;  // none: from the passphrase file
    int tries;
    bool opened;
  };
  const Case cases[] = {
      {{"correct hrose\n", "correct horse\n"}, 2, true},
      {{"a\n", "b\n", "c\n"}, 3, false},
      {{}, 1, false},
  };
  for (const Case& c : cases) {
    StandIns stand;
    ChangingCryptsetup(stand);
    stand.Program("stty", "");
    stand.PutChest();
    const std::string again = "that passphrase does not open " + stand.Chest() + "; try again.\n";
    testing::ProgramResult result;
    if (c.typed.empty()) {
      ASSERT_TRUE(std::ofstream(stand.Path("/phrase")) << "correct horse \n");
      result = stand.Run({"open", "box.chest"});
    } else {
      stand.passphrase_file = false;
      std::vector<std::pair<std::string, std::string>> dialogue;
      dialogue.reserve(c.typed.size());
      for (const std::string& line : c.typed) dialogue.emplace_back(prompt, line);
      result = RunOnTerminal(stand, {"open", "box.chest"}, dialogue).result;
    }
    std::string err;
    for (int i = 1; i < c.tries; ++i) err += again;
    if (!c.opened) err += no_key;
    EXPECT_EQ(result.err, err) << c.tries;
    EXPECT_EQ(result.exit_code, c.opened ? 0 : 1) << c.tries;
    Calls opens;
    for (const std::string& call : stand.Calls()) {
      if (call.starts_with("cryptsetup [open]")) opens.push_back(call);
    }
    EXPECT_EQ(opens.size(), static_cast<std::size_t>(c.tries));
    EXPECT_EQ(chest::Attached(stand.Chest(), testing::ThisMachine()).second, c.opened) << c.tries;
  }
}

}  // namespace
}  // namespace mavo::cli
