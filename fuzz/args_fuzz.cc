// Argument parsing: any argument list (split at NUL bytes; the first byte
// says whether the size flag is known) gives an absolute, clean path or one
// of the refusals, and a refusal quotes an argument exactly as it was given.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "fuzz/check.h"
#include "fuzz/unquote.h"

namespace {

using mavo::fuzz::Require;

bool IsClean(std::string_view path) {
  if (path == "/") return true;
  if (!path.starts_with('/') || path.ends_with('/')) return false;
  if (path.find("//") != std::string_view::npos) return false;
  return !path.ends_with("/.") && !path.ends_with("/..") &&
         path.find("/./") == std::string_view::npos && path.find("/../") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mavo::fuzz::Reader in(data, size);
  const bool make = (in.Byte() & 1) != 0;
  std::vector<std::string> args;
  while (!in.empty() && args.size() < 16) args.emplace_back(in.Text());

  std::string size_text = "untouched";
  mavo::cli::Flags flags;
  if (make) flags["size"] = &size_text;
  const mavo::text::Result<std::string> path = mavo::cli::pathAnd(args, flags);
  if (path) {
    Require(IsClean(*path), "the path is absolute and clean", *path);
    return 0;
  }
  const std::string& message = path.error().message();
  if (message == "name the chest's file") return 0;
  std::string_view quoted = message;
  const bool flag = quoted.starts_with("I do not know the flag \"");
  const bool word = quoted.starts_with("I do not know \"");
  Require(flag || word, "a refusal is one of the known ones", message);
  quoted.remove_prefix(flag ? 23 : 14);
  const std::optional<std::string> arg = mavo::fuzz::Unquote(quoted);
  if (!arg || std::find(args.begin(), args.end(), *arg) == args.end()) {
    mavo::fuzz::Broken("a refusal quotes an argument as it was given", message);
  }
  Require(!flag || arg->starts_with('-'), "a refused flag begins with a dash", message);
  return 0;
}
