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
#include "testing/machine_overlay.h"
#include "testing/run_program.h"
#include "testing/signal_service.h"
#include "testing/stand_in_calls.h"

namespace mavo::testing {

// The uid the unprivileged runs take; it needs no line in /etc/passwd.
inline constexpr int kUser = 54321;
inline constexpr const char* kPassphrase = "correct horse";
// What the file named by MAVO_CHEST_NEW_PASSPHRASE_FILE holds, when a test
// names one.
inline constexpr const char* kNewPassphrase = "battery staple";

// How the stand-in disk service and polkit answer those questions: the
// scripts of src/testing/stand_ins/answers, by name, which print gdbus's
// reply or fail as gdbus does.
inline constexpr const char* kServiceRuns = "service-runs";
inline constexpr const char* kServiceMasked = "service-masked";
inline constexpr const char* kAuthorized = "authorized";
inline constexpr const char* kChallenge = "challenge";
// How the stand-in disk service answers whether it grows a mounted btrfs
// (the scripts of the same folder): it does, or, as Debian 12's does, it
// resizes no btrfs at all.
inline constexpr const char* kGrowsBtrfs = "grows-btrfs";
inline constexpr const char* kResizesNoBtrfs = "resizes-no-btrfs";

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

// The uid of the user nobody, or a uid no one has when the system lacks it
// (the tests that need an owner the user database knows then fail plainly).
inline int Nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody == nullptr ? 65534 : static_cast<int>(nobody->pw_uid);
}

class StandIns {
 public:
  StandIns() : owner_(Nobody()) {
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

    // The stand-ins are the scripts of src/testing/stand_ins, each under
    // the name of the program it stands in for.
    for (const char* name :
         {"record.sh", "losetup", "mkfs.btrfs", "btrfs", "umount", "udisksctl", "gdbus"}) {
      Install(name, name);
    }
    for (const char* name : {"cryptsetup", "mount", "mavo"}) Install("plain", name);
    tree_.File("/bin/real-losetup", RealLosetup());
    // qemu-user shows the program it runs a /proc/self/stat of its own
    // making: the stand-in polkit compares only the pid there.
    if (!SpawnReportsStartFailures()) tree_.File("/bin/emulated", "");
    Answers(kServiceRuns, kAuthorized);
    ScrubFinds(ScrubFigures(0));

    // The kernel the tool reads: this machine's, but for the loop driver and
    // the device-mapper, which the stand-ins' unlock stands in for; or a
    // kernel without the device-mapper and with no modules on disk to add
    // it.
    tree_.File("/kernel/proc/misc", "237 loop-control\n236 device-mapper\n");
    tree_.File("/kernel-without-mapper/proc/misc", "237 loop-control\n");
    for (const char* kernel : {"/kernel", "/kernel-without-mapper"}) {
      const std::string dir = kernel;
      tree_.File(dir + "/proc/devices", "Block devices:\n  7 loop\n");
      tree_.File(dir + "/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
      OverlayThisMachine(tree_, dir);
    }
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
  ~StandIns() {
    // Lets go of every loop device that still holds the chest file.
    if (::geteuid() == 0 && !RealLosetup().empty()) DetachAllOf(Chest());
  }

  // Root runs for this uid (SUDO_UID), or for root itself (no SUDO_UID),
  // instead of for the owner every test shares (the user nobody, whom every
  // system knows). The mount points are made in the fixture kernel's /run.
  void OwnedBy(std::optional<int> uid) { sudo_uid_ = uid; }

  // A stand-in that records its call (record.sh), then runs body and exits
  // 0: for what one test alone needs of a program.
  void Program(const std::string& name, const std::string& body) {
    tree_.File("/bin/" + name, "#!/bin/sh\n. \"${0%/*}/record.sh\"\n" + body + "exit 0\n");
    ::chmod(tree_("/bin/" + name).c_str(), 0755);
  }
  void Remove(const std::string& name) { ::unlink(tree_("/bin/" + name).c_str()); }

  // The stand-in gdbus answers the question whether the disk service runs
  // with the answer script named service, and polkit's question with the one
  // named authority when it is asked about the tool itself (the process that
  // started it, named by its pid and start time), and with a no otherwise;
  // whether the service grows a mounted btrfs with the one named resize.
  // Every other call gets "()".
  void Answers(const std::string& service, const std::string& authority,
               const std::string& resize = kGrowsBtrfs) {
    Install("answers/" + service + ".sh", "service-answer");
    Install("answers/" + authority + ".sh", "authority-answer");
    Install("answers/" + resize + ".sh", "resize-answer");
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
    // Root's runs start some stand-ins as the user they work for.
    if (::geteuid() == 0 && !signals_ && (signal_at != 0 || group_at != 0)) {
      signals_ = std::make_unique<SignalService>(tree_("/bin/signals"), tree_("/bin/signalled"));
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

  // Writes the chest file (content: a LUKS header's magic, a volume UUID of
  // this fixture's own, and a size losetup takes without a warning) as its
  // owner's: root running for the owner works on it with the owner's rights.
  // The unprivileged runs (kUser) may write it too, as a desktop user writes
  // their own chest: a chest they could only read would open read-only.
  // Tests that run at once on one machine, each with its chest attached,
  // would otherwise hold copies of one volume.
  void PutChest() const {
    const std::string magic("LUKS\xba\xbe", 6);
    constexpr std::size_t kUuidAt = 168;
    std::string uuid = tree_.dir().substr(tree_.dir().rfind('/') + 1);
    uuid.resize(40, '-');
    std::string content = magic + std::string(kUuidAt - magic.size(), 'c') + uuid;
    content.resize(1 << 20, 'c');
    PutChest(content);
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
  // Copies the script src/testing/stand_ins/<script> to /bin/<name>, where
  // the tool finds it on PATH.
  void Install(const std::string& script, const std::string& name) {
    namespace fs = std::filesystem;
    const std::string to = tree_("/bin/" + name);
    fs::copy_file(std::string(MAVO_STAND_INS) + "/" + script, to,
                  fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
  }

  FixtureTree tree_;
  int owner_;
  std::optional<int> sudo_uid_ = owner_;
  std::unique_ptr<SignalService> signals_;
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
    const std::string here = stand.Path("/bin");
    const std::string losetup = RealLosetup();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string script = std::string(MAVO_STAND_INS) + "/loop_service.sh";
      ::execl("/bin/sh", "sh", script.c_str(), here.c_str(), losetup.c_str(),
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
