/*
 * Takes the length and top bits from the lead byte, adds six bits per continuation byte, then
 * checks the range; a failure at any step gives length 0.
 */
#include "text/utf8.h"

namespace mavo::text {

Decoded DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms, so they are refused.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return {};
  }
  if (bytes.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0u) != 0x80u) return {};
    // E2 80 A8 goes 0x2, 0x80, 0x2028.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // E0 80 80 gives 0, below min 0x800: overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

}  // namespace mavo::text
