#include "text/white_space.h"

#include "text/utf8.h"

namespace mavo::text {
namespace {

// Length of the white space character that starts the text, or 0.
std::size_t SpaceAt(std::string_view text) {
  const Decoded d = DecodeUtf8(text);
  return d.length != 0 && IsSpace(d.code_point) ? d.length : 0;
}

// Length of the white space character that ends the text, or 0. A UTF-8
// sequence is at most four bytes long.
std::size_t SpaceBefore(std::string_view text) {
  for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    const std::string_view tail = text.substr(text.size() - n);
    const Decoded d = DecodeUtf8(tail);
    if (d.length == n) return IsSpace(d.code_point) ? n : 0;
  }
  return 0;
}

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view Trim(std::string_view text) {
  while (const std::size_t n = SpaceAt(text)) text.remove_prefix(n);
  while (const std::size_t n = SpaceBefore(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = SpaceAt(text.substr(i));
    if (n == 0) {
      const Decoded d = DecodeUtf8(text.substr(i));
      i += d.length == 0 ? 1 : d.length;
      continue;
    }
    if (i > start) fields.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (i > start) fields.push_back(text.substr(start, i - start));
  return fields;
}

}  // namespace mavo::text
