#include "sys/temp_dir.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "sys/io.h"
#include "text/system_error.h"

namespace mavo::sys {
namespace {

// Names drawn before giving up, as a guard against a directory that answers
// "exists" to everything.
constexpr int kAttempts = 10000;

std::string TempRoot(std::string_view parent) {
  const char* env = std::getenv("TMPDIR");
  std::string dir(parent);
  if (dir.empty()) dir = env == nullptr || *env == '\0' ? "/tmp" : env;
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::uint32_t RandomNumber() {
  std::uint32_t n = 0;
  (void)RetryOnEintr([&] { return ::getrandom(&n, sizeof n, 0); });
  return n;
}

}  // namespace

text::Result<TempDir> TempDir::Create(std::string_view prefix, std::string_view parent) {
  const std::string base = TempRoot(parent) + std::string(prefix);
  std::string candidate;
  for (int i = 0; i < kAttempts; ++i) {
    candidate = base + std::to_string(RandomNumber());
    if (::mkdir(candidate.c_str(), 0700) == 0) return TempDir(candidate);
    if (errno != EEXIST) break;
  }
  return text::Fail(text::FileError("mkdir", candidate, errno));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, "")) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, "");
  }
  return *this;
}

TempDir::~TempDir() { Remove(); }

void TempDir::Remove() {
  // A failure leaves the directory behind; there is no one to tell.
  if (!path_.empty()) ::rmdir(path_.c_str());
  path_.clear();
}

}  // namespace mavo::sys
