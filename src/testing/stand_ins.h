// For the program tests: the built tool run against recording stand-ins for
// the external programs it starts, in a temporary directory of its own. Only
// the tests of src/cli, which know where the built tool is, include it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sys/files.h"
#include "testing/emulation.h"
#include "testing/fixture_tree.h"
#include "testing/loop_devices.h"
#include "testing/new_dirs.h"
#include "testing/run_program.h"

namespace mavo::testing {

// The uid the unprivileged runs take; it needs no line in /etc/passwd.
inline constexpr int kUser = 54321;
inline constexpr const char* kPassphrase = "correct horse";
// What the file named by MAVO_CHEST_NEW_PASSPHRASE_FILE holds, when a test
// names one.
inline constexpr const char* kNewPassphrase = "battery staple";

// What the stand-in disk service is asked to unlock and format.
inline const std::string kServiceUnlock =
    "udisksctl [unlock] [-b] [/dev/loop7] [--key-file] [/dev/stdin] "
    "[--no-user-interaction] <correct horse>";
inline const std::string kServiceFormat =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/block_devices/dm_2d3] [--method] "
    "[org.freedesktop.UDisks2.Block.Format] [btrfs] "
    "[{'label': <'mavo'>, 'take-ownership': <true>, 'no-discard': <true>}]";

// What an ordinary user's run asks before anything else, as the stand-in
// gdbus records it: whether the disk service answers, and whether polkit
// lets this process set up a loop device. Calls shows the subject's pid and
// start time as PID and START.
inline const std::string kServiceAsked =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/Manager] [--timeout] [10] [--method] "
    "[org.freedesktop.DBus.Properties.Get] [org.freedesktop.UDisks2.Manager] [Version]";
inline const std::string kAuthorityAsked =
    "gdbus [call] [--system] [--dest] [org.freedesktop.PolicyKit1] [--object-path] "
    "[/org/freedesktop/PolicyKit1/Authority] [--timeout] [10] [--method] "
    "[org.freedesktop.PolicyKit1.Authority.CheckAuthorization] "
    "[('unix-process', {'pid': <uint32 PID>, 'start-time': <uint64 START>})] "
    "[org.freedesktop.udisks2.loop-setup] [@a{ss} {}] [uint32 0] ['']";

// What open, enter and passphrase ask of the chest file before the
// passphrase: its key slots, to know whether this machine can unlock one.
inline const std::string kKeySlotsAsked = "cryptsetup [luksDump] [/dev/fd/N]";

// What an ordinary user's grow asks the disk service before the passphrase:
// whether it can grow a mounted btrfs.
inline const std::string kResizeAsked =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/Manager] [--timeout] [10] [--method] "
    "[org.freedesktop.UDisks2.Manager.CanResize] [btrfs]";

// How the stand-in disk service and polkit answer those questions: shell
// commands that print gdbus's reply, or fail as gdbus does.
inline const std::string kServiceRuns = "echo \"(<'2.9.4'>,)\"\n";
inline const std::string kServiceMasked =
    "echo 'Error: GDBus.Error:org.freedesktop.systemd1.UnitMasked: Unit udisks2.service is "
    "masked.' >&2; exit 1\n";
inline const std::string kAuthorized = "echo '((true, false, @a{ss} {}),)'\n";
inline const std::string kChallenge =
    "echo \"((false, true, {'polkit.retains_authorization_after_challenge': '1'}),)\"\n";
// How the stand-in disk service answers whether it grows a mounted btrfs: it
// does, or, as Debian 12's does, it resizes no btrfs at all.
inline const std::string kGrowsBtrfs = "echo \"((true, uint64 22, ''),)\"\n";
inline const std::string kResizesNoBtrfs =
    "echo \"Error: GDBus.Error:org.gtk.GDBus.UnmappedGError.Quark._g_2dbd_2dfs_2derror_2dquark."
    "Code6: (null) filesystem 'btrfs' is not supported.\" >&2; exit 1\n";

// btrfs's figures for a scrub of 352 KB (64 KiB of data, 288 KiB of the
// filesystem's trees) that found csum_errors blocks no longer matching their
// checksum, as the stand-in btrfs prints them.
inline std::string ScrubFigures(int csum_errors) {
  return "scrub done for 238efb49-67fe-42f3-8d08-9fe6badc341d\n"
         "Status:           finished\n"
         "\tdata_bytes_scrubbed: 65536\n\ttree_bytes_scrubbed: 294912\n"
         "\tread_errors: 0\n\tcsum_errors: " +
         std::to_string(csum_errors) + "\n\tverify_errors: 0\n\tsuper_errors: 0\n";
}

// The tool checks for the loop driver before it asks for a passphrase.
#define SKIP_UNLESS_LOOP_DEVICES() \
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "needs a kernel with loop devices"

// Root runs the superuser keeper and attaches loop devices for real.
#define SKIP_UNLESS_ROOT()                                                            \
  SKIP_UNLESS_LOOP_DEVICES();                                                         \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: attaches loop devices for real"; \
  if (::mavo::testing::RealLosetup().empty()) GTEST_SKIP() << "needs losetup"

// Every stand-in writes one line to calls.log: its name and each argument in
// brackets, then what it read on its standard input in angle brackets (not
// when that is a terminal, which it must leave alone).
inline constexpr const char* kRecord =
    "#!/bin/sh\n"
    "here=\"${0%/*}\"\n"
    // While a file `busy` is there, each holds a lock on it for as long as
    // it and what it starts run, for a test to wait until they are done; on
    // a descriptor the tool did not hand over, which it names as /dev/fd/N.
    "if [ -e \"$here/busy\" ]; then\n"
    "  for fd in 9 8 7 6 5 4 3; do [ -e /proc/$$/fd/$fd ] || break; done\n"
    "  eval \"exec $fd>>\\\"\\$here/busy\\\"\"; flock $fd\n"
    "fi\n"
    "line=\"${0##*/}\"\n"
    "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
    "input=\n"
    "if [ ! -t 0 ]; then input=$(cat); fi\n"
    "if [ -n \"$input\" ]; then line=\"$line <$input>\"; fi\n"
    "echo \"$line\" >> \"$here/calls.log\"\n"
    // A test may make the Nth call fail, or have another process send the
    // tool a signal (and then go on as usual): the files fail_at, or
    // signal_at and signal.
    "n=$(($(cat \"$here/count\" 2>/dev/null || echo 0) + 1)); echo $n > \"$here/count\"\n"
    // Or wait, before anything else, until a line comes through the FIFO
    // `hold`, for a test to do something at that very point (file hold_at).
    "if [ \"$n\" = \"$(cat \"$here/hold_at\" 2>/dev/null)\" ]; then read -r _ < \"$here/hold\"; "
    "fi\n"
    "if [ \"$n\" = \"$(cat \"$here/fail_at\" 2>/dev/null)\" ]; then\n"
    "  echo \"injected failure\"; exit 1\n"
    "fi\n"
    "if [ \"$n\" = \"$(cat \"$here/signal_at\" 2>/dev/null)\" ]; then\n"
    "  sh -c 'kill -\"$1\" \"$2\"' sh \"$(cat \"$here/signal\")\" $PPID\n"
    "fi\n"
    // Or have it send SIGINT to the tool's whole process group, as a
    // terminal's Ctrl-C does (file group_at): a stand-in in that group dies
    // of it like a real program, and does nothing of its own.
    "if [ \"$n\" = \"$(cat \"$here/group_at\" 2>/dev/null)\" ]; then\n"
    "  kill -INT -\"$(cut -d' ' -f5 /proc/$PPID/stat)\"\n"
    "fi\n";

// The uid of the user nobody, or a uid no one has when the system lacks it
// (the tests that need an owner the user database knows then fail plainly).
inline int Nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody == nullptr ? 65534 : static_cast<int>(nobody->pw_uid);
}

// Whether the commands a test runs may mount a chest: then the owner's mount
// point, which other test processes share, is looked after under a lock
// (OwnedBy); the commands that only change a chest's header need none.
enum class Mounting { kMayMount, kNever };

class StandIns {
 public:
  explicit StandIns(Mounting mounting = Mounting::kMayMount)
      : owner_(Nobody()), mounting_(mounting) {
    namespace fs = std::filesystem;
    OwnedBy(owner_);
    tree_.Dir("/bin");
    tree_.Dir("/tool");
    tree_.Dir("/work");
    tree_.Dir("/tmp");
    tree_.File("/bin/calls.log", "");
    tree_.File("/bin/count", "0");
    tree_.File("/phrase", std::string(kPassphrase) + "\n");
    tree_.File("/new-phrase", std::string(kNewPassphrase) + "\n");
    // Open to the unprivileged runs: they read the stand-ins, write the log
    // and make chests in /work.
    for (const char* path : {"/", "/bin", "/tool"}) ::chmod(tree_(path).c_str(), 0755);
    for (const char* path : {"/work", "/tmp"}) ::chmod(tree_(path).c_str(), 0777);
    ::chmod(tree_("/bin/calls.log").c_str(), 0666);
    ::chmod(tree_("/bin/count").c_str(), 0666);
    ::chmod(tree_("/phrase").c_str(), 0644);
    ::chmod(tree_("/new-phrase").c_str(), 0644);
    fs::copy_file(MAVO_CHEST_BINARY, tool());
    ::chmod(tool().c_str(), 0755);

    const std::string losetup = RealLosetup();
    Program("losetup",
            "case \"$1\" in\n"
            "  --find) node=$(" +
                losetup +
                " \"$@\") || exit 1\n"
                "    echo \"$node\" > \"$here/loop\"; echo \"$node\" ;;\n"
                "  -d) " +
                losetup +
                " \"$@\" || exit 1 ;;\n"
                "esac\n");
    Program("cryptsetup", "");
    Program("mkfs.btrfs", "echo 'btrfs-progs v6.2'\n");
    Program("btrfs", "");
    Program("mount", "");
    // Shows who owns a directory by the time it is unmounted.
    Program("umount",
            "if [ -d \"$1\" ]; then stat -c 'owner %u' \"$1\" >> \"$here/calls.log\"; fi\n");
    // With a LoopService running, loop-setup and loop-delete have it attach
    // and let go of the file for real; without one, nothing is attached.
    Program("udisksctl",
            "case \"$1\" in\n"
            "  loop-setup)\n"
            "    if [ -p \"$here/service\" ]; then\n"
            "      echo \"loop-setup /proc/$$/fd/${3#/dev/fd/}\" > \"$here/service\"\n"
            "      node=$(cat \"$here/answer\")\n"
            "      [ -n \"$node\" ] || { echo 'Error setting up loop device' >&2; exit 1; }\n"
            "    else\n"
            "      node=/dev/loop7\n"
            "    fi\n"
            "    echo \"Mapped file $3 as $node.\" ;;\n"
            "  loop-delete)\n"
            "    if [ -p \"$here/service\" ]; then\n"
            "      echo \"loop-delete $3\" > \"$here/service\"\n"
            "      [ \"$(cat \"$here/answer\")\" = deleted ] || exit 1\n"
            "    fi ;;\n"
            "  unlock) echo \"Unlocked $3 as /dev/dm-3.\" ;;\n"
            "  mount) echo \"Mounted $3 at /media/u/mavo\" ;;\n"
            "  unmount) echo \"Unmounted $3.\" ;;\n"
            "  lock) echo \"Locked $3.\" ;;\n"
            "esac\n");
    Answers(kServiceRuns, kAuthorized);
    Program("mavo", "");
    // A scrub finds what the file scrub holds.
    Program("btrfs", "cat \"$here/scrub\"\n");
    ScrubFinds(ScrubFigures(0));

    // The kernel the tool's readiness checks read: loop devices and the
    // device-mapper, which the stand-ins' unlock stands in for; or a kernel
    // without the device-mapper and with no modules on disk to add it.
    for (const char* kernel : {"/kernel", "/kernel-without-mapper"}) {
      const std::string dir = kernel;
      tree_.File(dir + "/dev/loop-control", "");
      tree_.File(dir + "/proc/devices", "Block devices:\n  7 loop\n");
      tree_.File(dir + "/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    }
    tree_.File("/kernel/proc/misc", "237 loop-control\n236 device-mapper\n");
    tree_.File("/kernel-without-mapper/proc/misc", "237 loop-control\n");
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
  ~StandIns() {
    // Lets go of every loop device that still holds the chest file.
    if (::geteuid() == 0 && !RealLosetup().empty()) DetachAllOf(Chest());
  }

  // Root runs for this uid (SUDO_UID), or for root itself (no SUDO_UID),
  // instead of for the owner every test shares (the user nobody, whom every
  // system knows). An owner's mount point is shared with other test
  // processes, so its directories are made and removed under a lock.
  void OwnedBy(std::optional<int> uid) {
    shared_dirs_.reset();
    sudo_uid_ = uid;
    if (mounting_ == Mounting::kNever) return;
    const std::string point = MountPoint();
    const std::string media = point.substr(0, point.rfind('/'));
    shared_dirs_ = std::make_unique<testing::NewDirsRemoved>(
        std::vector<std::string>{"/run/media", media, point});
  }

  // A stand-in that records its call, then runs body and exits 0.
  void Program(const std::string& name, const std::string& body) {
    tree_.File("/bin/" + name, std::string(kRecord) + body + "exit 0\n");
    ::chmod(tree_("/bin/" + name).c_str(), 0755);
  }
  void Remove(const std::string& name) { ::unlink(tree_("/bin/" + name).c_str()); }

  // The stand-in gdbus answers the question whether the disk service runs
  // with service, and polkit's question with authority when it is asked
  // about the tool itself (the process that started it, named by its pid and
  // start time), and with a no otherwise; whether the service grows a
  // mounted btrfs with resize. Every other call gets "()".
  void Answers(const std::string& service, const std::string& authority,
               const std::string& resize = kGrowsBtrfs) {
    Program(
        "gdbus",
        "case \"$6\" in\n"
        "  /org/freedesktop/UDisks2/Manager)\n"
        "    if [ \"${10}\" = org.freedesktop.UDisks2.Manager.CanResize ]; then\n" +
            resize + "      exit 0\n    fi\n" + service +
            "  ;;\n"
            "  /org/freedesktop/PolicyKit1/Authority)\n"
            "    start=$(sed 's/.*) //' /proc/$PPID/stat | cut -d' ' -f20)\n" +
            // qemu-user shows the program it runs a /proc/self/stat of its
            // own making, whose start time is not the kernel's: under
            // emulation only the pid can be compared.
            (SpawnReportsStartFailures()
                 ? std::string()
                 : std::string("    start=$(echo \"${11}\" | sed 's/.*<uint64 //; s/>.*//')\n")) +
            "    self=\"('unix-process', {'pid': <uint32 $PPID>, 'start-time': <uint64 "
            "$start>})\"\n"
            "    if [ \"${11}\" != \"$self\" ]; then\n"
            "      echo \"((false, false, {'not the tool': '${11}'}),)\"; exit 0\n"
            "    fi\n" +
            authority +
            "  ;;\n"
            "  *) echo '()' ;;\n"
            "esac\n");
  }

  // What the stand-in btrfs prints for a scrub.
  void ScrubFinds(const std::string& figures) {
    tree_.File("/bin/scrub", figures);
    ::chmod(tree_("/bin/scrub").c_str(), 0644);
  }

  // What a run asks before anything else: the desktop keeper's questions
  // when it runs as an ordinary user, nothing as root.
  [[nodiscard]] static std::vector<std::string> AskedFirst(bool as_user) {
    if (as_user || ::geteuid() != 0) return {kServiceAsked, kAuthorityAsked};
    return {};
  }

  [[nodiscard]] std::string Path(const std::string& inside) const { return tree_(inside); }
  [[nodiscard]] std::string Chest() const { return tree_("/work/box.chest"); }
  [[nodiscard]] std::string tool() const { return tree_("/tool/mavo-chest"); }
  [[nodiscard]] int owner() const { return owner_; }
  [[nodiscard]] std::string MountPoint() const {
    const int uid = sudo_uid_.value_or(0);
    const passwd* user = ::getpwuid(static_cast<uid_t>(uid));
    return "/run/media/" + (user == nullptr ? std::to_string(uid) : std::string(user->pw_name)) +
           "/mavo";
  }

  // The tool, as the test's own user (root, with SUDO_UID naming the owner)
  // or as an unprivileged one (kUser when the test is root; no SUDO_UID).
  [[nodiscard]] ProgramResult Run(const std::vector<std::string>& args,
                                  bool as_user = false) const {
    return RunProgram(Argv(args, as_user), Options(as_user));
  }

  // The command line that runs the tool with args, as Run does.
  [[nodiscard]] std::vector<std::string> Argv(const std::vector<std::string>& args,
                                              bool as_user) const {
    std::vector<std::string> argv;
    if (as_user && ::geteuid() == 0) {
      // setpriv also drops root's supplementary groups.
      const std::string id = std::to_string(kUser);
      argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.push_back(tool());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Makes the nth call of any stand-in fail, or send the tool sig (0: none),
  // and the group_at-th send SIGINT to the tool's process group (0: none);
  // and starts the count and the log afresh.
  void Inject(int fail_at, int signal_at, int sig, int group_at = 0) {
    tree_.File("/bin/calls.log", "");
    tree_.File("/bin/count", "0");
    tree_.File("/bin/fail_at", std::to_string(fail_at));
    tree_.File("/bin/signal_at", std::to_string(signal_at));
    tree_.File("/bin/signal", std::to_string(sig));
    tree_.File("/bin/group_at", std::to_string(group_at));
    for (const char* f : {"/bin/calls.log", "/bin/count", "/bin/fail_at", "/bin/signal_at",
                          "/bin/signal", "/bin/group_at"}) {
      ::chmod(tree_(f).c_str(), 0666);
    }
  }

  [[nodiscard]] ProgramOptions Options(bool as_user) const {
    ProgramOptions options;
    const char* path = std::getenv("PATH");
    options.env = {
        {"PATH", tree_("/bin") + ":" + (path == nullptr ? "/usr/bin:/bin" : path)},
        {"TMPDIR", tree_("/tmp")},
        {"MAVO_CHEST_TEST_KERNEL", tree_(device_mapper ? "/kernel" : "/kernel-without-mapper")},
        {"MAVO_CHEST_PASSPHRASE_FILE",
         passphrase_file ? std::optional(tree_("/phrase")) : std::nullopt},
        {"MAVO_CHEST_NEW_PASSPHRASE_FILE",
         new_passphrase_file ? std::optional(tree_("/new-phrase")) : std::nullopt},
        {"SUDO_UID", as_user         ? std::nullopt
                     : sudo_uid_text ? sudo_uid_text
                     : sudo_uid_     ? std::optional(std::to_string(*sudo_uid_))
                                     : std::nullopt},
        // As sudo sets it when it starts the tool: its path, then its
        // arguments.
        {"SUDO_COMMAND",
         as_user || (!sudo_uid_text && !sudo_uid_) ? std::nullopt : std::optional(tool())},
    };
    options.cwd = tree_("/work");
    options.own_group = own_group;
    return options;
  }

  // The lines the stand-ins wrote, in order. An open file handed over as
  // /dev/fd/N reads so whatever its number, and so do the pid and start
  // time polkit is asked about (the stand-in gdbus checks them itself).
  [[nodiscard]] std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(sys::ReadFile(tree_("/bin/calls.log")).value_or(""));
    const std::regex descriptor("/dev/fd/[0-9]+");
    const std::regex pid("<uint32 [0-9]+>");
    const std::regex start("<uint64 [0-9]+>");
    for (std::string line; std::getline(in, line);) {
      line = std::regex_replace(line, descriptor, "/dev/fd/N");
      line = std::regex_replace(line, pid, "<uint32 PID>");
      lines.push_back(std::regex_replace(line, start, "<uint64 START>"));
    }
    return lines;
  }

  // The loop device the stand-in losetup last attached for real.
  [[nodiscard]] std::string Loop() const {
    std::string node = sys::ReadFile(tree_("/bin/loop")).value_or("");
    while (!node.empty() && node.back() == '\n') node.pop_back();
    return node;
  }

  // Writes the chest file (content: a LUKS header's magic, and a size
  // losetup takes without a warning) as its owner's: root running for the
  // owner works on it with the owner's rights. The unprivileged runs (kUser)
  // may write it too, as a desktop user writes their own chest: a chest they
  // could only read would open read-only.
  void PutChest() const {
    const std::string magic("LUKS\xba\xbe", 6);
    PutChest(magic + std::string((1 << 20) - magic.size(), 'c'));
  }
  void PutChest(const std::string& content) const {
    std::ofstream(Chest()) << content;
    LetEveryoneWrite(Chest());
    if (::geteuid() == 0 && sudo_uid_) {
      const auto uid = static_cast<uid_t>(*sudo_uid_);
      const passwd* user = ::getpwuid(uid);
      EXPECT_EQ(::chown(Chest().c_str(), uid, user == nullptr ? uid : user->pw_gid), 0);
    }
  }

  // Lets the unprivileged runs write a file that a test made.
  static void LetEveryoneWrite(const std::string& path) {
    EXPECT_EQ(::chmod(path.c_str(), 0666), 0) << path;
  }

  // Attaches the chest for real, as if it had been opened: the kernel then
  // shows it, whoever closes it.
  [[nodiscard]] std::string AttachChest() const { return AttachForReal(Chest()); }

  // Whether the passphrase comes from a file; without it there is no way to
  // give one, as no run has a terminal.
  bool passphrase_file = true;
  // Whether a new passphrase comes from a file (kNewPassphrase).
  bool new_passphrase_file = true;
  // SUDO_UID as set for root's runs, whatever it holds, in place of the
  // owner's uid.
  std::optional<std::string> sudo_uid_text;
  // Whether the tool runs in a process group of its own (as a shell's job
  // does), so that a signal to its group reaches neither the test nor
  // anything else.
  bool own_group = false;
  // Whether the kernel the tool's readiness checks see has the
  // device-mapper.
  bool device_mapper = true;

 private:
  FixtureTree tree_;
  int owner_;
  Mounting mounting_;
  std::optional<int> sudo_uid_ = owner_;
  std::unique_ptr<testing::NewDirsRemoved> shared_dirs_;
};

// The disk service's own part, which runs as root, for the stand-in
// udisksctl of the stand-ins given: while it runs, a loop-setup attaches the
// very file the tool handed over (through the stand-in's descriptor, as the
// service does) to a loop device for real, and a loop-delete lets go of it,
// so that the kernel shows an ordinary user's chest attached as it would with
// the real service. The stand-in and the service talk through two FIFOs, each
// waiting for the other's line. The loop device is written where
// StandIns::Loop reads it. Only root may run it.
class LoopService {
 public:
  explicit LoopService(const StandIns& stand) {
    const std::string service = stand.Path("/bin/service");
    const std::string answer = stand.Path("/bin/answer");
    for (const std::string& fifo : {service, answer}) {
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
      ::chmod(fifo.c_str(), 0666);
    }
    const std::string script =
        "here=\"$1\"; losetup=\"$2\"\n"
        "while read -r what name < \"$here/service\"; do\n"
        "  case \"$what\" in\n"
        "    loop-setup)\n"
        "      node=$(\"$losetup\" --find --show \"$name\") && echo \"$node\" > \"$here/loop\"\n"
        "      echo \"$node\" > \"$here/answer\" ;;\n"
        "    loop-delete)\n"
        "      if \"$losetup\" -d \"$name\"; then echo deleted; else echo failed; fi "
        "> \"$here/answer\" ;;\n"
        "  esac\n"
        "done\n";
    const std::string here = stand.Path("/bin");
    const std::string losetup = RealLosetup();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", script.c_str(), "sh", here.c_str(), losetup.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork";
  }
  LoopService(const LoopService&) = delete;
  LoopService& operator=(const LoopService&) = delete;
  ~LoopService() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace mavo::testing
