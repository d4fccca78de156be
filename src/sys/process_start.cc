#include "sys/process_start.h"

#include <string_view>
#include <vector>

#include "sys/files.h"
#include "text/number.h"
#include "text/white_space.h"

namespace mavo::sys {
namespace {

bool IsNumber(std::string_view text) { return text::Count(text).has_value(); }

}  // namespace

std::optional<ProcessStart> ThisProcessStart(const Prefix& prefix) {
  // The start time is field 22. The command name (field 2) stands in
  // parentheses and may itself hold blanks and parentheses, so the fields
  // after it are counted from its last closing parenthesis.
  const text::Result<std::string> stat = ReadFile(prefix("/proc/self/stat"));
  if (!stat) return std::nullopt;
  const std::size_t name = stat->find(" (");
  const std::size_t after = stat->rfind(')');
  if (name == std::string::npos || after == std::string::npos || after < name) return std::nullopt;
  const std::string_view pid = std::string_view(*stat).substr(0, name);
  const std::vector<std::string_view> fields =
      text::Fields(std::string_view(*stat).substr(after + 1));
  constexpr std::size_t kStartTime = 22 - 3;  // fields[0] is field 3
  if (!IsNumber(pid) || fields.size() <= kStartTime || !IsNumber(fields[kStartTime])) {
    return std::nullopt;
  }
  return ProcessStart{.pid = std::string(pid), .start_time = std::string(fields[kStartTime])};
}

}  // namespace mavo::sys
