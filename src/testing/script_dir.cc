/*
 * Creates a private temporary directory, fills it with executable shell scripts on request and
 * deletes it with everything inside on destruction.
 */
#include "testing/script_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace mavo::testing {

namespace fs = std::filesystem;

ScriptDir::ScriptDir() {
  std::string tmpl = (fs::temp_directory_path() / "mavo-scripts-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  dir_ = tmpl;
}

ScriptDir::~ScriptDir() {
  // With an error_code, remove_all reports filesystem errors there instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ScriptDir::Script(std::string_view name, std::string_view body, unsigned mode) {
  std::string path = dir_ + "/" + std::string(name);
  // The unnamed stream closes at the end of this statement, so the script is fully written before
  // it can be run.
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) ADD_FAILURE() << "chmod " << path;
  return path;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied into a string, since the setenv below may invalidate getenv's pointer.
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace mavo::testing
