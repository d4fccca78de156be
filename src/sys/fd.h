// A file descriptor that closes itself: every descriptor the tool opens is
// owned by one of these from the moment it exists.
#pragma once

#include <string>
#include <utility>

namespace mavo::sys {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void Reset();

 private:
  int fd_ = -1;
};

// A name that leads to the file open as fd, not to whatever the file's own
// name leads to by now: /proc/self/fd/N.
[[nodiscard]] std::string ThroughDescriptor(int fd);

// The file open as fd (a descriptor opened with O_PATH, say), opened again
// with flags (O_CLOEXEC is added) through the descriptor, not by its name,
// which may lead elsewhere by now: the kernel checks the caller's rights to
// the very file. Invalid on failure, with errno set.
[[nodiscard]] Fd Reopen(int fd, int flags);

// While it lives, the descriptor stays open across exec, so that a program
// the tool starts reaches the same open file as /dev/fd/N. The tool runs one
// thread, so no other start can inherit it meanwhile.
class Inherited {
 public:
  explicit Inherited(int fd);
  Inherited(const Inherited&) = delete;
  Inherited& operator=(const Inherited&) = delete;
  ~Inherited();
  // "/dev/fd/N".
  [[nodiscard]] std::string path() const;

 private:
  int fd_;
};

}  // namespace mavo::sys
