#include "keepers/desktop.h"

#include "text/path.h"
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

bool IsDeviceByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '/' || c == '-';
}

bool IsAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Ran udisks(Runner& r, std::optional<std::string_view> input, std::vector<std::string> args) {
  // Never let the service stop to ask for a password no one will type.
  args.emplace_back("--no-user-interaction");
  Ran ran = r.Run(input, "udisksctl", args);
  if (ran.error && ran.output.find("NotAuthorized") != std::string::npos) {
    ran.error = text::Error(std::string(kRefusal));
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

text::Result<std::string> desktop::Attach(const std::string& file) {
  Ran ran = udisks(r, std::nullopt, {"loop-setup", "-f", file});
  if (ran.error) return text::Fail(*ran.error);
  std::string loop = lastDevice(ran.output, "/dev/loop");
  if (loop.empty()) {
    return text::Fail("the disk service did not say which device it made: " + ran.output);
  }
  return loop;
}

text::Result<std::string> desktop::Unlock(const std::string& loop, std::string_view passphrase) {
  // The client reads the key from its own standard input, never from an
  // argument.
  Ran ran = udisks(r, passphrase, {"unlock", "-b", loop, "--key-file", "/dev/stdin"});
  if (ran.error) return text::Fail(*ran.error);
  std::string clear = lastDevice(ran.output, "/dev/");
  if (clear.empty()) {
    return text::Fail("the disk service did not say what it unlocked: " + ran.output);
  }
  return clear;
}

text::Result<void> desktop::Format(const std::string& clear, std::int32_t /*owner*/) {
  // udisksctl cannot format; this is the service's method called directly.
  // take-ownership hands the new filesystem to the user who asks.
  return Outcome(
      r.Run(std::nullopt, "gdbus",
            {"call", "--system", "--dest", "org.freedesktop.UDisks2", "--object-path",
             objectPath(clear), "--method", "org.freedesktop.UDisks2.Block.Format", "btrfs",
             "{'label': <'mavo'>, 'take-ownership': <true>, 'no-discard': <true>}"}));
}

text::Result<std::string> desktop::Mount(const std::string& clear, std::int32_t /*owner*/) {
  Ran ran = udisks(r, std::nullopt, {"mount", "-b", clear});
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
  return Outcome(udisks(r, std::nullopt, {"unmount", "-b", clear}));
}

text::Result<void> desktop::Lock(const std::string& loop) {
  return Outcome(udisks(r, std::nullopt, {"lock", "-b", loop}));
}

text::Result<void> desktop::Detach(const std::string& loop) {
  return Outcome(udisks(r, std::nullopt, {"loop-delete", "-b", loop}));
}

std::string desktop::Name() const { return "the desktop's disk service"; }

}  // namespace mavo::keepers
