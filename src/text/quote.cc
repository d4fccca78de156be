#include "text/quote.h"

#include "text/printable.h"
#include "text/utf8.h"

namespace mavo::text {
namespace {

// prefix, then value as exactly digits lower-case hex digits.
void AppendHex(std::string& out, std::string_view prefix, char32_t value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += "0123456789abcdef"[(value >> shift) & 0xFu];
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Decoded d = DecodeUtf8(text);
    if (d.length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = d.code_point;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\a':
        out += "\\a";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHex(out, "\\x", c, 2);
        } else if (IsPrintable(c)) {
          out.append(text.substr(0, d.length));
        } else if (c <= 0xFFFF) {
          AppendHex(out, "\\u", c, 4);
        } else {
          AppendHex(out, "\\U", c, 8);
        }
    }
    text.remove_prefix(d.length);
  }
  out += '"';
  return out;
}

std::string ShownName(std::string_view name) {
  std::string quoted = Quote(name);
  // Quote changes nothing but the two marks around a plainly printable name.
  if (quoted.size() == name.size() + 2) return std::string(name);
  return quoted;
}

}  // namespace mavo::text
