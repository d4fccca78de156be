// The working directory changed for the length of a test.
#pragma once

#include <string>

namespace mavo::testing {

// Changes into dir, and back to the directory it left when it goes; a change
// that fails fails the test.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir);
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;
  ~WorkingDir();

 private:
  std::string old_;
};

}  // namespace mavo::testing
