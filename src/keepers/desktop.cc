#include "keepers/desktop.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <thread>

#include "keepers/deadlines.h"
#include "sys/process_start.h"
#include "text/number.h"
#include "text/path.h"
#include "text/split.h"
#include "text/white_space.h"

namespace mavo::keepers {
namespace {

// What the disk service's refusal means for the user, and where to go instead.
constexpr std::string_view kRefusal =
    "this is not an active local session, so the disk service will not do it without a "
    "password.\n"
    "Run it from the terminal on your own desktop, where it needs neither sudo nor a password "
    "\u2014\n"
    "or, from a remote session, as root.";

// What the disk service cannot do: read a chest's every block.
constexpr std::string_view kNoScrub =
    "the desktop's disk service cannot read every block of a chest; that needs root";

// For a user whom no disk service will serve here: headless boards reached
// over ssh often run without one.
constexpr std::string_view kNotRunning =
    "the desktop's disk service (udisks2) is not running here, so I cannot open chests as you; "
    "run me as root (sudo mavo-chest \u2026) or start the service";

// How long gdbus waits for the answer to one question: far more than a
// running service or polkit needs, and enough for the bus to start the
// service on demand on a small board. It reaches only the call itself; a bus
// that never finishes the connection's handshake is cut short by the
// question's deadline (kBusQuestion). A question left unanswered either way
// counts as unclear.
constexpr const char* kPatience = "10";

// What gdbus reports when no one answers for a name and no one can be
// started for it: no system bus at all, a name nothing provides, a start the
// bus tried and failed, or one systemd will not make (a masked or missing
// unit). Any other failure (a timeout, a denial, gdbus itself missing) is no
// sure sign that the service is away.
constexpr std::array<std::string_view, 5> kNoOneAnswers = {
    "Error connecting:",
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.Spawn.",
    "org.freedesktop.systemd1.",
};

bool NoOneAnswers(const Ran& ran) {
  return ran.error &&
         std::any_of(kNoOneAnswers.begin(), kNoOneAnswers.end(), [&](std::string_view sign) {
           return ran.output.find(sign) != std::string::npos;
         });
}

// This process as polkit's subject, in GVariant's text notation: its pid and
// its start time, which together name it even once the pid is used again.
// None when the kernel's account of it cannot be read.
std::optional<std::string> ThisProcess(const sys::Prefix& prefix) {
  const std::optional<sys::ProcessStart> start = sys::ThisProcessStart(prefix);
  if (!start) return std::nullopt;
  return "('unix-process', {'pid': <uint32 " + start->pid + ">, 'start-time': <uint64 " +
         start->start_time + ">})";
}

enum class Verdict { kYes, kNo, kUnclear };

// libblockdev's flag for a filesystem it can grow while it is mounted
// (BD_FS_ONLINE_GROW): btrfs grows only then.
constexpr std::uint64_t kOnlineGrow = 1U << 4U;

// What the disk service's error replies to a question about resizing start
// with when the service itself says no: a filesystem type libblockdev does
// not resize (its error, which D-Bus knows by no name), a service too old to
// have the question, or one of the service's own errors. A failure of the bus
// or of gdbus is none of them.
constexpr std::array<std::string_view, 3> kServiceSaysNo = {
    "GDBus.Error:org.gtk.GDBus.UnmappedGError.Quark._g_2dbd_2dfs_2derror_2dquark",
    "GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod",
    "GDBus.Error:org.freedesktop.UDisks2.Error.",
};

// The service's answer to CanResize as gdbus prints it, "((available, uint64
// mode, required_utility),)": yes when it is available and grows a mounted
// filesystem, no when it says otherwise, unclear when it cannot be read.
Verdict ReadCanResize(std::string_view reply) {
  reply = text::Trim(reply);
  if (!reply.starts_with("((")) return Verdict::kUnclear;
  const std::vector<std::string_view> parts = text::Split(reply.substr(2), ',');
  if (parts.size() < 3) return Verdict::kUnclear;
  const std::string_view available = text::Trim(parts[0]);
  if (available == "false") return Verdict::kNo;
  std::string_view mode = text::Trim(parts[1]);
  if (available != "true" || !mode.starts_with("uint64 ")) return Verdict::kUnclear;
  mode.remove_prefix(std::string_view("uint64 ").size());
  const std::optional<std::int64_t> flags = text::Count(mode);
  if (!flags) return Verdict::kUnclear;
  return (static_cast<std::uint64_t>(*flags) & kOnlineGrow) != 0 ? Verdict::kYes : Verdict::kNo;
}

// polkit's answer as gdbus prints it, "((is_authorized, is_challenge,
// details),)": yes when it is authorized; no when it is not, whether or not
// a password would change that, since no one is there to type one; unclear
// for anything else.
Verdict ReadAuthorization(std::string_view reply) {
  reply = text::Trim(reply);
  if (!reply.starts_with("((")) return Verdict::kUnclear;
  const std::vector<std::string_view> parts = text::Split(reply.substr(2), ',');
  if (parts.size() < 3) return Verdict::kUnclear;
  const std::string_view authorized = text::Trim(parts[0]);
  const std::string_view challenge = text::Trim(parts[1]);
  if (challenge != "true" && challenge != "false") return Verdict::kUnclear;
  if (authorized == "true" && challenge == "false") return Verdict::kYes;
  if (authorized == "false") return Verdict::kNo;
  return Verdict::kUnclear;
}

bool IsDeviceByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-';
}

bool IsAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The quoted words of a GVariant text: 'a' in "'a'", each of "['a', 'b']".
std::vector<std::string> QuotedIn(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find('\'', at)) != std::string_view::npos) {
    const std::size_t end = text.find('\'', at + 1);
    if (end == std::string_view::npos) break;
    words.emplace_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return words;
}

// Whether the service's job is its part of the client's step args: a job
// on the device the step names ("-b DEVICE"), or, for a loop-setup, which
// names no device yet, a loop-setup of this user's.
bool PartOf(const ServiceJob& job, const std::vector<std::string>& args) {
  const auto device = std::find(args.begin(), args.end(), "-b");
  if (device != args.end() && device + 1 != args.end()) {
    return std::find(job.objects.begin(), job.objects.end(), objectPath(*(device + 1))) !=
           job.objects.end();
  }
  return !args.empty() && job.operation == args.front() &&
         job.uid == static_cast<std::int64_t>(::getuid());
}

// Waits until the service has no job left that is its part of the step
// args, asking it every poll, up to kServiceAfterClient. What to add to the
// error when it is still at it then; nothing when it is done, or when it
// cannot be asked (the kernel then shows what there is).
std::optional<std::string> AwaitService(Runner& r, const std::vector<std::string>& args,
                                        std::chrono::milliseconds poll) {
  const auto questions = std::max<std::int64_t>(
      1, std::chrono::milliseconds(kServiceAfterClient) / std::max(poll, kServicePoll));
  for (std::int64_t asked = 0;; ++asked) {
    const Ran jobs =
        r.Run(std::nullopt, "gdbus",
              {"introspect", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
               "/org/freedesktop/UDisks2/jobs", "--recurse", "--only-properties"},
              sys::Group::kOwn, kBusQuestion);
    if (jobs.error) return std::nullopt;
    const std::vector<ServiceJob> listed = JobsIn(jobs.output);
    if (std::none_of(listed.begin(), listed.end(),
                     [&](const ServiceJob& job) { return PartOf(job, args); })) {
      return std::nullopt;
    }
    if (asked + 1 >= questions) {
      return "the disk service was still at it " +
             std::to_string(std::chrono::minutes(kServiceAfterClient).count()) +
             " min later, and may yet finish it: mavo-chest status then shows what it left";
    }
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace

std::vector<ServiceJob> JobsIn(std::string_view introspection) {
  constexpr std::string_view kJob = "node /org/freedesktop/UDisks2/jobs/";
  std::vector<ServiceJob> jobs;
  for (const std::string_view raw : text::Split(introspection, '\n')) {
    const std::string_view line = text::Trim(raw);
    if (line.starts_with(kJob)) {
      jobs.emplace_back();
      continue;
    }
    if (jobs.empty() || !line.starts_with("readonly ")) continue;
    const std::size_t equals = line.find(" = ");
    if (equals == std::string_view::npos) continue;
    const std::vector<std::string_view> declared = text::Fields(line.substr(0, equals));
    if (declared.size() != 3) continue;
    const std::string_view name = declared[2];
    std::string_view value = line.substr(equals + 3);
    if (value.ends_with(';')) value.remove_suffix(1);
    ServiceJob& job = jobs.back();
    if (name == "Operation") {
      const std::vector<std::string> words = QuotedIn(value);
      if (!words.empty()) job.operation = words.front();
    } else if (name == "Objects") {
      job.objects = QuotedIn(value);
    } else if (name == "StartedByUID") {
      job.uid = text::Count(value);
    }
  }
  return jobs;
}

Ran udisks(Runner& r, std::optional<std::string_view> input, std::vector<std::string> args,
           sys::Group group, std::chrono::milliseconds deadline, std::chrono::milliseconds poll) {
  // Never let the service stop to ask for a password no one will type.
  args.emplace_back("--no-user-interaction");
  Ran ran = r.Run(input, "udisksctl", args, group, deadline);
  if (ran.error && ran.output.find("NotAuthorized") != std::string::npos) {
    ran.error = text::Error(std::string(kRefusal));
  }
  if (ran.error && ran.error->number() == kOverdue) {
    if (const std::optional<std::string> busy = AwaitService(r, args, poll)) {
      ran.error = text::Error(ran.error->message() + "; " + *busy, kOverdue);
    }
  }
  return ran;
}

std::string lastDevice(std::string_view output, std::string_view prefix) {
  // Every match of /dev/[a-zA-Z0-9_/-]+, left to right, each as long as it
  // can be and none overlapping; the last one with the prefix wins.
  constexpr std::string_view kStart = "/dev/";
  std::string_view last;
  std::size_t i = 0;
  while ((i = output.find(kStart, i)) != std::string_view::npos) {
    std::size_t end = i + kStart.size();
    while (end < output.size() && IsDeviceByte(output[end])) ++end;
    if (end == i + kStart.size()) {
      ++i;
      continue;
    }
    const std::string_view match = output.substr(i, end - i);
    if (match.starts_with(prefix)) last = match;
    i = end;
  }
  return std::string(last);
}

std::string objectPath(std::string_view device) {
  std::string path = "/org/freedesktop/UDisks2/block_devices/";
  for (const char c : text::LastElement(device)) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsAlphanumeric(byte)) {
      path += c;
    } else {
      constexpr std::string_view kHex = "0123456789abcdef";
      path += '_';
      path += kHex[byte >> 4];
      path += kHex[byte & 0xf];
    }
  }
  return path;
}

text::Result<std::string> desktop::Attach(const std::string& file, Access access) {
  std::vector<std::string> args = {"loop-setup"};
  if (access == Access::kReadOnly) args.emplace_back("--read-only");
  args.insert(args.end(), {"-f", file});
  Ran ran = udisks(r, std::nullopt, args, sys::Group::kTool, kDeviceStep, service_poll);
  if (ran.error) return text::Fail(*ran.error);
  std::string loop = lastDevice(ran.output, "/dev/loop");
  if (loop.empty()) {
    return text::Fail("the disk service did not say which device it made: " + ran.output);
  }
  return loop;
}

text::Result<std::string> desktop::Unlock(const std::string& loop, std::string_view passphrase,
                                          Access access) {
  // The client reads the key from its own standard input, never from an
  // argument.
  std::vector<std::string> args = {"unlock", "-b", loop, "--key-file", "/dev/stdin"};
  if (access == Access::kReadOnly) args.emplace_back("--read-only");
  Ran ran = udisks(r, passphrase, args, sys::Group::kTool, kKeyStep, service_poll);
  // libblockdev's words for a passphrase that opens no key slot.
  if (ran.error && ran.output.find("Incorrect passphrase") != std::string::npos) {
    return text::Fail(text::Error(ran.error->message(), kWrongPassphrase));
  }
  if (ran.error) return text::Fail(*ran.error);
  std::string clear = lastDevice(ran.output, "/dev/");
  if (clear.empty()) {
    return text::Fail("the disk service did not say what it unlocked: " + ran.output);
  }
  return clear;
}

// The disk service's filesystem has btrfs's own layout whatever the chest's
// size (see ChoosesLayout).
text::Result<void> desktop::Format(const std::string& clear, const sys::Owner& /*owner*/,
                                   FilesystemLayout /*layout*/) {
  // udisksctl cannot format; this is the service's method called directly.
  // take-ownership hands the new filesystem to the user who asks.
  return Outcome(
      r.Run(std::nullopt, "gdbus",
            {"call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
             objectPath(clear), "--method", "org.freedesktop.UDisks2.Block.Format", "btrfs",
             "{'label': <'mavo'>, 'take-ownership': <true>, 'no-discard': <true>}"},
            sys::Group::kTool, kFilesystemStep));
}

text::Result<std::string> desktop::Mount(const std::string& clear, const sys::Owner& /*owner*/,
                                         Access access) {
  std::vector<std::string> args = {"mount", "-b", clear};
  if (access == Access::kReadOnly) args.insert(args.end(), {"-o", "ro"});
  Ran ran = udisks(r, std::nullopt, args, sys::Group::kTool, kDeviceStep, service_poll);
  if (ran.error) return text::Fail(*ran.error);
  const std::size_t at = ran.output.rfind(" at ");
  if (at == std::string::npos) {
    return text::Fail("the disk service did not say where it mounted it: " + ran.output);
  }
  std::string_view point = text::Trim(std::string_view(ran.output).substr(at + 4));
  while (!point.empty() && point.back() == '.') point.remove_suffix(1);
  return std::string(point);
}

text::Result<void> desktop::Unmount(const std::string& clear) {
  return Outcome(udisks(r, std::nullopt, {"unmount", "-b", clear}, sys::Group::kOwn, kDeviceStep,
                        service_poll));
}

text::Result<void> desktop::Lock(const std::string& loop) {
  return Outcome(
      udisks(r, std::nullopt, {"lock", "-b", loop}, sys::Group::kOwn, kDeviceStep, service_poll));
}

text::Result<void> desktop::Detach(const std::string& loop) {
  return Outcome(udisks(r, std::nullopt, {"loop-delete", "-b", loop}, sys::Group::kOwn, kDeviceStep,
                        service_poll));
}

text::Result<Scrubbed> desktop::Scrub(const std::string& /*loop*/, const std::string& /*mount*/,
                                      const ScrubMeter& /*meter*/) {
  return text::Fail(std::string(kNoScrub));
}

bool desktop::Scrubs() const { return false; }

text::Result<void> desktop::Grow(const std::string& clear, const std::string& /*mount*/) {
  // A size of 0 is the whole of the device. No password dialog may come up
  // halfway through: the service says no instead.
  return Outcome(r.Run(std::nullopt, "gdbus",
                       {"call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
                        objectPath(clear), "--method", "org.freedesktop.UDisks2.Filesystem.Resize",
                        "uint64 0", "{'auth.no_user_interaction': <true>}"},
                       sys::Group::kOwn, kFilesystemStep));
}

text::Result<void> desktop::Grows() {
  const Ran asked = r.Run(std::nullopt, "gdbus",
                          {"call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
                           "/org/freedesktop/UDisks2/Manager", "--timeout", kPatience, "--method",
                           "org.freedesktop.UDisks2.Manager.CanResize", "btrfs"},
                          sys::Group::kTool, kBusQuestion);
  Verdict verdict = Verdict::kUnclear;
  if (!asked.error) {
    verdict = ReadCanResize(asked.output);
  } else if (std::any_of(kServiceSaysNo.begin(), kServiceSaysNo.end(), [&](std::string_view no) {
               return asked.output.find(no) != std::string::npos;
             })) {
    verdict = Verdict::kNo;
  }
  if (verdict == Verdict::kNo) return text::Fail(kCannotGrow);
  return {};
}

text::Result<void> desktop::Serves() {
  // Every step goes through these two, which the disk service's packages
  // bring; without them nothing can be done at all.
  for (const char* client : {"udisksctl", "gdbus"}) {
    if (text::Result<void> found = r.Finds(client); !found) {
      return text::Fail(
          text::Error::Wrap(std::string("the desktop's disk service is asked through ") + client +
                                ", and it is not here: ",
                            found.error()));
    }
  }
  // A property every running disk service has; reading it starts the
  // service when the bus knows how to.
  const Ran service =
      r.Run(std::nullopt, "gdbus",
            {"call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
             "/org/freedesktop/UDisks2/Manager", "--timeout", kPatience, "--method",
             "org.freedesktop.DBus.Properties.Get", "org.freedesktop.UDisks2.Manager", "Version"},
            sys::Group::kTool, kBusQuestion);
  if (NoOneAnswers(service)) return text::Fail(std::string(kNotRunning));

  // The service asks polkit before it sets up a loop device; asked the same
  // question for this process with no interaction allowed, polkit tells
  // whether the service would go ahead without a password. The subject,
  // the details and the flags carry their types, so that gdbus reads them
  // alike whether or not it could look the method's signature up first (a
  // bare word it takes as a string either way).
  const std::optional<std::string> self = ThisProcess(prefix_);
  if (!self) return {};
  const Ran asked =
      r.Run(std::nullopt, "gdbus",
            {"call", "--system", "--dest", "org.freedesktop.PolicyKit1", "--object-path",
             "/org/freedesktop/PolicyKit1/Authority", "--timeout", kPatience, "--method",
             "org.freedesktop.PolicyKit1.Authority.CheckAuthorization", *self,
             "org.freedesktop.udisks2.loop-setup", "@a{ss} {}", "uint32 0", "''"},
            sys::Group::kTool, kBusQuestion);
  if (!asked.error && ReadAuthorization(asked.output) == Verdict::kNo) {
    return text::Fail(std::string(kRefusal));
  }
  return {};
}

std::string desktop::Name() const { return "the desktop's disk service"; }

}  // namespace mavo::keepers
