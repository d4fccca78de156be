#include "text/quote.h"

#include <cstdio>

#include "text/utf8.h"

namespace mavo::text {
namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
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
          AppendHex(out, "\\x", static_cast<unsigned>(c), 2);
        } else if (IsPrintable(c)) {
          out.append(text.substr(0, d.length));
        } else if (c <= 0xFFFF) {
          AppendHex(out, "\\u", static_cast<unsigned>(c), 4);
        } else {
          AppendHex(out, "\\U", static_cast<unsigned>(c), 8);
        }
    }
    text.remove_prefix(d.length);
  }
  out += '"';
  return out;
}

}  // namespace mavo::text
