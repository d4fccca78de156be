/*
 * Drives a child through a pseudo-terminal: the test types and reads on the controller, while the
 * child uses the other side. Output gathers in shown_, which WaitFor and Finish both extend, and
 * waited_ marks how far earlier waits have matched.
 */
#include "testing/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace mavo::testing {

Terminal::Terminal(bool translate_returns) {
  if (::openpty(&controller_, &child_side_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
    controller_ = child_side_ = -1;
    return;
  }
  ::fcntl(controller_, F_SETFD, FD_CLOEXEC);
  ::fcntl(child_side_, F_SETFD, FD_CLOEXEC);
  termios mode{};
  ::tcgetattr(child_side_, &mode);
  // Without echo, typed text does not come back mixed into the child's output.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (!translate_returns) mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  ::tcsetattr(child_side_, TCSANOW, &mode);
}

Terminal::~Terminal() {
  CloseChildSide();
  if (controller_ >= 0) ::close(controller_);
}

void Terminal::TakeInChild(bool controlling) {
  ::close(controller_);
  ::setsid();
  // Only a session leader without a controlling terminal can take one, hence setsid first.
  if (controlling) ::ioctl(child_side_, TIOCSCTTY, 0);
  ::close(child_side_);
}

bool Terminal::WaitFor(std::string_view text) {
  for (;;) {
    // Searching from waited_ keeps one prompt from satisfying two waits: in "Pass: Pass: ", the
    // first wait for "Pass:" sets it to 5, the second to 11.
    if (const std::size_t at = shown_.find(text, waited_); at != std::string::npos) {
      waited_ = at + text.size();
      return true;
    }
    pollfd ready{controller_, POLLIN, 0};
    // The 10 s limit applies to each silence, not to the whole wait.
    if (::poll(&ready, 1, 10000) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(controller_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    shown_.append(buf, static_cast<std::size_t>(n));
  }
}

void Terminal::Type(std::string_view text) {
  (void)!::write(controller_, text.data(), text.size());
}

const std::string& Terminal::Finish() {
  // Held open until now: with no one holding the terminal, the child's reads
  // of it would fail at once instead of waiting for what is typed.
  CloseChildSide();
  if (controller_ < 0) return shown_;
  ::fcntl(controller_, F_SETFL, O_NONBLOCK);
  // Non-blocking reads drain what is left and stop even if some process still holds the terminal.
  for (char buf[256];;) {
    const ssize_t n = ::read(controller_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    shown_.append(buf, static_cast<std::size_t>(n));
  }
  return shown_;
}

void Terminal::CloseChildSide() {
  if (child_side_ >= 0) ::close(child_side_);
  // Resetting to -1 lets the destructor call this again after Finish.
  child_side_ = -1;
}

}  // namespace mavo::testing
