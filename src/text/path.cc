/*
 * Works on the characters of a path alone. CleanPath walks the elements once, keeping those that
 * remain on a stack, and rebuilds the path from it; the other functions cut or join at a slash.
 */
#include "text/path.h"

#include <vector>

namespace mavo::text {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." of a relative path, kept
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no element left to take back, ".." is dropped at the root and counted in a relative
      // path, so the counted ones come before all parts: "a/../../b" pops a, counts one and gives
      // "../b".
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!rooted) {
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < dotdots; ++k) out += k == 0 ? ".." : "/..";
  for (const std::string_view part : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out.empty() ? "." : out;
}

std::string LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  // The loop above stops at one character, so "///" arrives here as "/".
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string Parent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A slash at index 0 leaves nothing before it, so the root is named outright.
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace mavo::text
