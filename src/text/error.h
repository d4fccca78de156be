// Errors as values: a message in plain words and, optionally, the error it
// wraps. Every fallible operation returns Result<T>; nothing is thrown.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace mavo::text {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error that a system call's failure with this error number caused.
  Error(std::string message, int number) : message_(std::move(message)), number_(number) {}

  // The wrapping form of "%w": prefix followed by the cause's message, with
  // the cause kept for whoever wants to look further.
  static Error Wrap(std::string prefix, Error cause) {
    Error e(std::move(prefix) + cause.message(), cause.number());
    e.cause_ = std::make_shared<Error>(std::move(cause));
    return e;
  }

  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // The system's error number behind it (errno), or 0 when there is none.
  [[nodiscard]] int number() const { return number_; }

 private:
  std::string message_;
  int number_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a function that yields Result<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace mavo::text
