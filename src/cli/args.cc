#include "cli/args.h"

#include <algorithm>
#include <string_view>

#include "sys/absolute_path.h"
#include "text/quote.h"

namespace mavo::cli {

text::Result<std::string> pathAnd(const std::vector<std::string>& args, const Flags& flags) {
  return pathAnd(args, flags, {});
}

text::Result<std::string> pathAnd(const std::vector<std::string>& args, const Flags& flags,
                                  const Switches& switches) {
  std::string path;
  // After "--" every word is a positional one, whatever it begins with: a
  // chest whose name begins with a dash is named so.
  bool flags_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!flags_ended && arg == "--") {
      flags_ended = true;
      continue;
    }
    if (flags_ended || !arg.starts_with('-')) {
      // An empty word leaves room for a later one to be the path.
      if (path.empty()) {
        path = arg;
        continue;
      }
      return text::Fail("I do not know " + text::Quote(arg));
    }
    std::string_view flag = arg;
    flag.remove_prefix(std::min(flag.find_first_not_of('-'), flag.size()));
    if (const auto given = switches.find(flag); given != switches.end()) {
      *given->second = true;
      continue;
    }
    std::string_view name = flag;
    std::string_view value;
    if (const std::size_t eq = flag.find('='); eq != std::string_view::npos) {
      name = flag.substr(0, eq);
      value = flag.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like.
      value = args[++i];
    }
    const auto place = flags.find(name);
    if (place == flags.end()) return text::Fail("I do not know the flag " + text::Quote(arg));
    *place->second = std::string(value);
  }
  if (path.empty()) return text::Fail("name the chest's file");
  return sys::Absolute(path);
}

}  // namespace mavo::cli
