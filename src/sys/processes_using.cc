/*
 * Walks the numbered entries of /proc and asks How about each one, which tries the process's links
 * before its memory map and stops at the first hit. An empty answer means the process does not
 * hold dir and drops it from the result. The prefix applies only to the paths read, while dir is
 * compared with targets as the links and maps spell them, so it must be absolute and unprefixed.
 */
#include "sys/processes_using.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include "sys/directories.h"
#include "sys/files.h"
#include "text/number.h"
#include "text/quote.h"
#include "text/white_space.h"

namespace mavo::sys {
namespace {

std::optional<std::string> LinkTarget(const std::string& link) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long target without an error, so a completely filled buffer may hold only part
  // of a path and counts as unreadable.
  if (n < 0 || static_cast<std::size_t>(n) == target.size()) return std::nullopt;
  return std::string(target.data(), static_cast<std::size_t>(n));
}

bool Inside(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return false;
  // The match must end at a path boundary: for /mnt/vault, /mnt/vault2/other has '2' at index 10
  // and is refused. Testing for equal sizes first keeps that index in range.
  return path.size() == dir.size() || dir.ends_with('/') || path[dir.size()] == '/';
}

bool LinksInside(const std::string& link, const std::string& dir) {
  const std::optional<std::string> target = LinkTarget(link);
  return target && Inside(*target, dir);
}

// A line of /proc/PID/maps names its file in the sixth field, which holds
// blanks of its own when the name does.
bool MapsInside(const std::string& maps, const std::string& dir) {
  const text::Result<std::string> text = ReadFile(maps);
  if (!text) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // The fields before the name hold no slash, so the first " /" starts it, and "/mnt/vault/my
    // index.db" stays whole. Anonymous mappings have none.
    const std::size_t slash = line.find(" /");
    if (slash != std::string_view::npos && Inside(line.substr(slash + 1), dir)) return true;
  }
  return false;
}

std::string How(const std::string& proc, const std::string& dir) {
  if (LinksInside(proc + "/cwd", dir) || LinksInside(proc + "/root", dir)) return "works in it";
  const std::string fds = proc + "/fd/";
  for (const std::string& fd : SortedNames(fds)) {
    // Sockets and pipes have targets such as "socket:[4242]", which no absolute dir contains.
    if (LinksInside(fds + fd, dir)) return "has a file in it open";
  }
  if (MapsInside(proc + "/maps", dir)) return "has a file in it mapped";
  return "";
}

}  // namespace

std::vector<UsingProcess> ProcessesUsing(const std::string& dir, const Prefix& prefix) {
  std::vector<UsingProcess> found;
  for (const std::string& entry : SortedNames(prefix("/proc"))) {
    const std::optional<std::int64_t> pid = text::Count(entry);
    if (!pid) continue;
    const std::string proc = prefix("/proc/" + entry);
    std::string how = How(proc, dir);
    if (how.empty()) continue;
    // The process may exit after How has answered; it is then still listed, named "?".
    const text::Result<std::string> comm = ReadFile(proc + "/comm");
    found.push_back(UsingProcess{.pid = static_cast<pid_t>(*pid),
                                 .name = comm ? std::string(text::Trim(*comm)) : "?",
                                 .how = std::move(how)});
  }
  // Text order would put 812 before 77.
  std::sort(found.begin(), found.end(),
            [](const UsingProcess& a, const UsingProcess& b) { return a.pid < b.pid; });
  return found;
}

std::string Described(const std::vector<UsingProcess>& processes) {
  std::string words;
  for (const UsingProcess& p : processes) {
    if (!words.empty()) words += ", ";
    words += text::ShownName(p.name) + " (pid " + std::to_string(p.pid) + ") " + p.how;
  }
  return words;
}

}  // namespace mavo::sys
