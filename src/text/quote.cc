#include "text/quote.h"

#include "text/printable.h"
#include "text/utf8.h"

namespace mavo::text {
namespace {

// The letter of the short escape of the control character c (\n for a line
// feed), or '\0' when it has none.
char ShortEscape(char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return '\0';
  }
}

// prefix, then value as exactly digits lower-case hex digits.
void AppendHex(std::string& out, std::string_view prefix, char32_t value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += "0123456789abcdef"[(value >> shift) & 0xFu];
  }
}

// Whether the ASCII character c means itself to every shell, wherever it
// stands in a word but first (an = first is a command's path to zsh).
bool IsPlainInWord(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_-./+,:@%=").find(c) != std::string_view::npos;
}

// How a text stands as a shell word: which of ShellWord's three forms it
// takes.
enum class WordForm { kBare, kSingleQuoted, kEscaped };

WordForm FormOf(std::string_view text) {
  WordForm form = text.empty() || text.front() == '=' ? WordForm::kSingleQuoted : WordForm::kBare;
  while (!text.empty()) {
    const Decoded d = DecodeUtf8(text);
    if (d.length == 0 || !IsPrintable(d.code_point)) return WordForm::kEscaped;
    if (d.code_point < 0x80 && !IsPlainInWord(text.front())) form = WordForm::kSingleQuoted;
    text.remove_prefix(d.length);
  }
  return form;
}

// The $'...' form: the printable characters as they are, every other byte as
// an escape.
std::string Escaped(std::string_view text) {
  std::string out = "$'";
  while (!text.empty()) {
    const Decoded d = DecodeUtf8(text);
    const std::size_t length = d.length == 0 ? 1 : d.length;
    if (d.length != 0 && IsPrintable(d.code_point)) {
      if (d.code_point == U'\'' || d.code_point == U'\\') out += '\\';
      out.append(text.substr(0, length));
    } else if (d.length == 1 && ShortEscape(text.front()) != '\0') {
      out += '\\';
      out += ShortEscape(text.front());
    } else {
      for (const char byte : text.substr(0, length)) {
        AppendHex(out, "\\x", static_cast<unsigned char>(byte), 2);
      }
    }
    text.remove_prefix(length);
  }
  out += '\'';
  return out;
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

std::string ShellWord(std::string_view text) {
  switch (FormOf(text)) {
    case WordForm::kBare:
      return std::string(text);
    case WordForm::kSingleQuoted: {
      std::string out = "'";
      for (const char c : text) {
        if (c == '\'') {
          out += "'\\''";
        } else {
          out += c;
        }
      }
      out += '\'';
      return out;
    }
    case WordForm::kEscaped:
      break;
  }
  return Escaped(text);
}

}  // namespace mavo::text
