/*
 * Takes the lock before looking, so that no other holder of it changes the directories between the
 * look and the removal.
 */
#include "testing/new_dirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace mavo::testing {

NewDirsRemoved::NewDirsRemoved(const std::vector<std::string>& dirs, const std::string& lock)
    : lock_(::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!lock_.valid()) {
    ADD_FAILURE() << "open " << lock;
  } else {
    while (::flock(lock_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  for (const std::string& dir : dirs) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) fresh_.push_back(dir);
  }
}

NewDirsRemoved::~NewDirsRemoved() {
  // rmdir refuses a directory with entries, so children must go before parents. lock_ is released
  // only after this body has run.
  for (auto it = fresh_.rbegin(); it != fresh_.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace mavo::testing
