/*
 * The mount table is fetched as one text, and the searches work on any such text without touching
 * the system. EachMount cuts it into lines and fields for MountPoints and MountOf, whose visitors
 * return whether to go on. Fields are split first and unescaped after: an escaped space undone
 * earlier would break one path in two.
 */
#include "sys/mount_table.h"

#include <algorithm>

#include "sys/files.h"
#include "text/white_space.h"

namespace mavo::sys {

text::Result<std::string> ReadMountTable(const Prefix& prefix) {
  return ReadFile(prefix("/proc/self/mounts"));
}

std::string unescapeMount(std::string_view text) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The length check keeps all three digits inside the text; a backslash without them is copied
    // as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a space.
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      out += static_cast<char>(value & 0xff);
      i += 4;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

namespace {

// Calls visit with the fields of each line of the table that has at least
// two; stops when visit says so.
template <typename Visit>
void EachMount(std::string_view table, Visit visit) {
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    const std::vector<std::string_view> fields = text::Fields(line);
    if (fields.size() >= 2 && !visit(fields)) return;
  }
}

}  // namespace

std::vector<std::string> MountPoints(std::string_view table) {
  std::vector<std::string> points;
  EachMount(table, [&](const std::vector<std::string_view>& fields) {
    points.push_back(unescapeMount(fields[1]));
    return true;
  });
  return points;
}

std::string MountOf(std::string_view table, const std::vector<std::string>& devices) {
  std::string mount;
  EachMount(table, [&](const std::vector<std::string_view>& fields) {
    if (std::find(devices.begin(), devices.end(), fields[0]) == devices.end()) return true;
    mount = unescapeMount(fields[1]);
    // Ends the walk, so that a later line for the same device can't replace the first.
    return false;
  });
  return mount;
}

}  // namespace mavo::sys
