// A passphrase: bytes that are wiped when they are dropped and that travel
// only on a child's standard input, never in an argument or a message.
#pragma once

#include <string>
#include <string_view>

namespace mavo::sys {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string bytes) : bytes_(std::move(bytes)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.Wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_ = std::move(other.bytes_);
      other.Wipe();
    }
    return *this;
  }
  ~Secret() { Wipe(); }

  [[nodiscard]] std::string_view view() const { return bytes_; }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  // Gives access to the buffer for code that builds the secret in place.
  [[nodiscard]] std::string& buffer() { return bytes_; }

  // Overwrites the whole buffer, spare capacity included, in a way the
  // compiler may not drop.
  void Wipe();

 private:
  std::string bytes_;
};

[[nodiscard]] bool operator==(const Secret& a, const Secret& b);

}  // namespace mavo::sys
