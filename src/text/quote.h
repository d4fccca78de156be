// "%q" in messages: a text between double quotes, with everything that would
// not print plainly written as an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace mavo::text {

[[nodiscard]] std::string Quote(std::string_view text);

// Whether a Unicode code point stands as itself inside a quoted text:
// letters, marks, numbers, punctuation, symbols and the ASCII space.
[[nodiscard]] bool IsPrintable(char32_t code_point);

}  // namespace mavo::text
