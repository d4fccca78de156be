#include "sys/root_only.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "text/path.h"
#include "text/split.h"

namespace mavo::sys {
namespace {

// Whether no one but root can change the entry st, seen as a parent of what
// root looks for (parent) or as the directory itself. A link's own mode
// means nothing; who may replace it is its directory's business.
bool RootsAlone(const struct stat& st, bool parent) {
  if (st.st_uid != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !others_write || (parent && (st.st_mode & S_ISVTX) != 0);
}

// RootsAlone for "/" and every path that leads down to the absolute,
// cleaned path, without following a link at any of them.
bool EveryStepRootsAlone(const std::string& path) {
  std::string step = "/";
  struct stat st {};
  if (::lstat(step.c_str(), &st) != 0 || !RootsAlone(st, path != step)) return false;
  for (const std::string_view element : text::Split(path, '/')) {
    if (element.empty()) continue;
    step = text::Join(step, element);
    if (::lstat(step.c_str(), &st) != 0 || !RootsAlone(st, path != step)) return false;
  }
  return true;
}

}  // namespace

bool OnlyRootMayChange(const std::string& dir) {
  if (!dir.starts_with('/')) return false;
  if (!EveryStepRootsAlone(text::CleanPath(dir))) return false;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr),
                                                             &std::free);
  return resolved != nullptr && EveryStepRootsAlone(resolved.get());
}

}  // namespace mavo::sys
