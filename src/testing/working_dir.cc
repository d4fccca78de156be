/*
 * Saves the current directory's path, changes into another, and changes back on destruction.
 */
#include "testing/working_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace mavo::testing {

WorkingDir::WorkingDir(const std::string& dir) {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
  EXPECT_FALSE(old_.empty()) << "getcwd";
  EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
}

WorkingDir::~WorkingDir() {
  // Empty when getcwd failed, which leaves no directory to return to.
  if (!old_.empty()) {
    EXPECT_EQ(::chdir(old_.c_str()), 0) << old_;
  }
}

}  // namespace mavo::testing
