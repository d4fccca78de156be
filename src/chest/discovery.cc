#include "chest/discovery.h"

#include <sys/stat.h>

#include "sys/directories.h"
#include "sys/files.h"
#include "sys/mount_table.h"
#include "text/path.h"
#include "text/split.h"
#include "text/white_space.h"

namespace mavo::chest {
namespace {

// The kernel appends this to a backing file's name once the file has been
// removed from its directory.
constexpr std::string_view kDeleted = " (deleted)";

// Whether name matches one element of a pattern, "*" standing for any run of
// characters (the empty run and a leading "." included).
bool Matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;  // the last "*" seen
  std::size_t resume = 0;                     // where in name that "*" stopped
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) elements.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return elements;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The directory holding path: "/sys/block/loop0/loop" for
// "/sys/block/loop0/loop/backing_file".
std::string_view Parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The kernel's text without the one line end it adds: a file name may itself
// end in blanks or other white space.
std::string_view WithoutLineEnd(std::string_view content) {
  if (content.ends_with('\n')) content.remove_suffix(1);
  return content;
}

// The chest file's name as the kernel shows it, without the marker of a
// removed file.
std::string BackingPath(std::string_view content) {
  std::string_view path = WithoutLineEnd(content);
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return std::string(path);
}

}  // namespace

std::vector<std::string> Expand(std::string_view pattern, const sys::Root& root) {
  const std::vector<std::string_view> elements = Elements(pattern);
  // The elements before the first "*" name one directory; only from there on
  // are directories listed.
  std::string base = "/";
  std::size_t i = 0;
  for (; i < elements.size() && elements[i].find('*') == std::string_view::npos; ++i) {
    base = Join(base, elements[i]);
  }
  if (i == elements.size()) {
    struct stat st {};
    if (::lstat(root(base).c_str(), &st) != 0) return {};
    return {base};
  }
  std::vector<std::string> level = {base};
  for (; i < elements.size(); ++i) {
    std::vector<std::string> next;
    for (const std::string& dir : level) {
      for (const std::string& name : sys::SortedNames(root(dir))) {
        if (Matches(elements[i], name)) next.push_back(Join(dir, name));
      }
    }
    level = std::move(next);
  }
  return level;
}

std::pair<std::string, std::string> clearOf(std::string_view loop, const sys::Root& root) {
  const std::string sys_loop = "/sys/block/" + std::string(loop);
  const std::vector<std::string> holders = Expand(sys_loop + "/holders/*", root);
  if (holders.empty()) return {};
  // Only the first holder counts; a chest has one clear device.
  const std::string holder = text::LastElement(holders.front());
  std::string clear = "/dev/" + holder;

  // The table is read first: when it cannot be read, the name is not needed.
  const text::Result<std::string> table = sys::ReadFile(root("/proc/self/mounts"));
  if (!table) return {std::move(clear), ""};
  std::vector<std::string> names = {clear};
  if (const auto dm = sys::ReadFile(root("/sys/block/" + holder + "/dm/name"))) {
    names.push_back("/dev/mapper/" + std::string(text::Trim(*dm)));
  }

  for (const std::string_view line : text::Split(*table, '\n')) {
    const std::vector<std::string_view> fields = text::Fields(line);
    if (fields.size() < 2) continue;
    for (const std::string& name : names) {
      if (fields[0] == name) return {std::move(clear), sys::unescapeMount(fields[1])};
    }
  }
  return {std::move(clear), ""};
}

std::vector<Opened> Openings(const sys::Root& root) {
  std::vector<Opened> list;
  // Only an attached loop device has loop/backing_file, so each match is one.
  for (const std::string& file : Expand("/sys/block/loop*/loop/backing_file", root)) {
    // A device detached since the listing has no file left to read.
    const text::Result<std::string> content = sys::ReadFile(root(file));
    if (!content) continue;
    const std::string name = text::LastElement(Parent(Parent(file)));
    auto [clear, mount] = clearOf(name, root);
    list.push_back(Opened{.Path = BackingPath(*content),
                          .Loop = "/dev/" + name,
                          .Clear = std::move(clear),
                          .Mount = std::move(mount)});
  }
  return list;
}

std::pair<Opened, bool> Attached(std::string_view path, const sys::Root& root) {
  const text::Result<std::string> absolute = text::Absolute(path);
  if (!absolute) return {Opened{}, false};
  std::vector<Opened> all = Openings(root);
  for (Opened& opened : all) {
    if (opened.Path == *absolute) return {std::move(opened), true};
  }
  // Another name of the same file: a symbolic link, or a path through one.
  const std::optional<sys::FileId> wanted = sys::IdOf(*absolute);
  if (!wanted) return {Opened{}, false};
  for (Opened& opened : all) {
    if (!opened.Path.empty() && sys::IdOf(opened.Path) == wanted) return {std::move(opened), true};
  }
  return {Opened{}, false};
}

}  // namespace mavo::chest
