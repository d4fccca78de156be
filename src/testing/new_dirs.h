// Directories a test makes outside a tree of its own, such as
// /run/media/USER/mavo, removed again afterwards.
#pragma once

#include <string>
#include <vector>

#include "sys/fd.h"

namespace mavo::testing {

// Remembers which of dirs (parents first) do not exist yet and removes those
// again when it goes, deepest first. Meanwhile it holds an exclusive lock on
// the directory `lock`, so that tests running at once in other processes do
// not remove parents the other one still needs.
class NewDirsRemoved {
 public:
  explicit NewDirsRemoved(const std::vector<std::string>& dirs, const std::string& lock = "/run");
  NewDirsRemoved(const NewDirsRemoved&) = delete;
  NewDirsRemoved& operator=(const NewDirsRemoved&) = delete;
  ~NewDirsRemoved();

 private:
  sys::Fd lock_;
  std::vector<std::string> fresh_;
};

}  // namespace mavo::testing
