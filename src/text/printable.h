// Which characters stand as themselves inside a quoted text, after the
// Unicode Character Database.
#pragma once

namespace mavo::text {

// Whether a Unicode code point stands as itself inside a quoted text:
// letters, marks, numbers, punctuation, symbols and the ASCII space.
[[nodiscard]] bool IsPrintable(char32_t code_point);

}  // namespace mavo::text
