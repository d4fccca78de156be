// A pseudo-terminal for a child process to run on, as a user's terminal
// would be: the test holds the other side, reads what the child shows on it
// and types into it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace mavo::testing {

class Terminal {
 public:
  // A fresh terminal that does not echo, so that it shows exactly what the
  // child wrote. With translate_returns false it also leaves a typed carriage
  // return as it is, so that the child reads exactly what was typed. When no
  // terminal can be had the test fails, and ok() says so.
  explicit Terminal(bool translate_returns = true);
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  [[nodiscard]] bool ok() const { return controller_ >= 0; }

  // In the child after the fork: a session of its own, with this terminal as
  // its controlling terminal unless controlling is false, and neither side of
  // it left open (its standard streams are the caller's to set).
  void TakeInChild(bool controlling = true);

  // Reads what the terminal shows until text is among what came after the
  // text the last wait found (so that a prompt shown again is waited for
  // again), the child has gone, or nothing has come for 10 s. Whether the
  // text is there.
  bool WaitFor(std::string_view text);
  void Type(std::string_view text);

  // Once the child has gone: lets go of its side and reads the rest of what
  // it wrote. What the terminal showed over the whole session.
  const std::string& Finish();
  [[nodiscard]] const std::string& shown() const { return shown_; }

 private:
  void CloseChildSide();

  int controller_ = -1;
  int child_side_ = -1;
  std::string shown_;
  std::size_t waited_ = 0;  // where the text the last wait found ends
};

}  // namespace mavo::testing
