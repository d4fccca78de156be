// What the fuzz targets share: the entry point the fuzzing engine calls, a
// check that ends the run the way a sanitizer does (so that an input which
// breaks a property is kept like a crash), and a reader that turns the
// engine's bytes into the pieces of a structured input.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace mavo::fuzz {

// Ends the run: a property does not hold. Says which, and the text that
// shows it.
[[noreturn]] inline void Broken(std::string_view property, std::string_view shown = {}) {
  const std::string line = "broken: " + std::string(property) + ": " + text::Quote(shown) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

inline void Require(bool holds, std::string_view property, std::string_view shown = {}) {
  if (!holds) Broken(property, shown);
}

// Takes a structured input apart: bytes, texts ended by a NUL byte, and
// names safe to use as one element of a path.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }

  // The next byte, or 0 once the input is used up.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The bytes up to the next NUL (which is dropped), or all that is left.
  std::string_view Text() {
    const std::size_t end = rest_.find('\0');
    const std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return text;
  }

  // Everything that is left.
  std::string_view Rest() {
    const std::string_view all = rest_;
    rest_ = {};
    return all;
  }

  // A text made into a file name: letters, digits, "-", "_" and "." kept, up
  // to 24 of them, never empty, "." or "..".
  std::string Name() {
    std::string name;
    for (const char c : Text()) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
      if (keep && name.size() < 24) name += c;
    }
    if (name.empty() || name == "." || name == "..") name = "x" + name;
    return name;
  }

 private:
  std::string_view rest_;
};

}  // namespace mavo::fuzz
