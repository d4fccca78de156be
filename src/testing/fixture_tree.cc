/*
 * Builds a tree under a fresh mkdtemp directory and deletes it whole in the destructor. The
 * methods that add entries map their path through operator(), which puts dir_ in front, and make
 * missing parents first.
 */
#include "testing/fixture_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace mavo::testing {

namespace fs = std::filesystem;

FixtureTree::FixtureTree() {
  std::string tmpl = (fs::temp_directory_path() / "mavo-fixture-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  // The kernel names files by their resolved paths; so does the tree.
  std::error_code ec;
  dir_ = fs::canonical(tmpl, ec).string();
  if (ec) dir_ = tmpl;
}

FixtureTree::~FixtureTree() {
  std::error_code ec;
  // The error code keeps a failed removal from throwing, which would end the program from a
  // destructor.
  fs::remove_all(dir_, ec);
}

void FixtureTree::File(std::string_view path, std::string_view content) {
  const fs::path p = (*this)(path);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void FixtureTree::Dir(std::string_view path) { fs::create_directories((*this)(path)); }

void FixtureTree::Link(std::string_view path, std::string_view target) {
  const fs::path p = (*this)(path);
  fs::create_directories(p.parent_path());
  // The target is stored as given, without dir_ in front, so an absolute one leads out of the tree
  // unless the caller added it.
  fs::create_symlink(std::string(target), p);
}

std::string FixtureTree::Script(std::string_view path, std::string_view body, unsigned mode) {
  std::string p = (*this)(path);
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  // An explicit chmod gives exactly this mode, whatever the umask is.
  if (::chmod(p.c_str(), static_cast<mode_t>(mode)) != 0) ADD_FAILURE() << "chmod " << p;
  return p;
}

}  // namespace mavo::testing
