#include "text/quote.h"

// Placeholder until the generated Unicode table lands: ASCII graphic
// characters and space, and every code point from U+00A1 up that is not a
// known space or format character.
namespace mavo::text {

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c < 0xA1 || c == 0xAD) return false;
  if (c >= 0x2000 && c <= 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202F) return false;
  return true;
}

}  // namespace mavo::text
