// Reads a quoted text back to its bytes, strictly, for the fuzz targets that
// check the quoting: it refuses anything the quoting should never write (a
// bare control character, a non-printable character left as it is, a
// printable one escaped, an escape it does not use, invalid UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/printable.h"

namespace mavo::fuzz {
namespace unquote_detail {

inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the UTF-8 sequence at the start of text and its length,
// or a length of 0 when the sequence is not valid (overlong, a surrogate,
// beyond U+10FFFF, cut short).
struct Decoded {
  char32_t cp = 0;
  std::size_t length = 0;
};
inline Decoded DecodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC0 && lead < 0xE0) {
    length = 2, cp = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, cp = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4, cp = lead & 0x07u, least = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

inline std::optional<std::uint32_t> Hex(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // lower-case digits only
    }
  }
  return value;
}

}  // namespace unquote_detail

[[nodiscard]] inline std::optional<std::string> Unquote(std::string_view quoted) {
  using namespace unquote_detail;
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view in = quoted.substr(1, quoted.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '"') return std::nullopt;
    if (in[i] != '\\') {
      const Decoded d = DecodeUtf8(in.substr(i));
      if (d.length == 0 || !text::IsPrintable(d.cp)) return std::nullopt;
      out += in.substr(i, d.length);
      i += d.length;
      continue;
    }
    if (i + 1 >= in.size()) return std::nullopt;
    const char kind = in[i + 1];
    constexpr std::string_view kShort = "abfnrtv";
    constexpr std::string_view kShortBytes = "\a\b\f\n\r\t\v";
    if (kind == '"' || kind == '\\') {
      out += kind;
      i += 2;
    } else if (const std::size_t s = kShort.find(kind); s != std::string_view::npos) {
      out += kShortBytes[s];
      i += 2;
    } else if (kind == 'x' || kind == 'u' || kind == 'U') {
      const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
      if (i + 2 + digits > in.size()) return std::nullopt;
      const std::optional<std::uint32_t> value = Hex(in.substr(i + 2, digits));
      if (!value) return std::nullopt;
      if (kind == 'x') {
        // A byte with a short escape of its own, or one that prints, is never
        // written as \x.
        const auto byte = static_cast<unsigned char>(*value);
        const bool plain = byte >= 0x20 && byte < 0x7F;
        if (plain || kShortBytes.find(static_cast<char>(byte)) != std::string_view::npos) {
          return std::nullopt;
        }
        out += static_cast<char>(byte);
      } else {
        const auto cp = static_cast<char32_t>(*value);
        // \u is for what does not print; \U only above U+FFFF.
        const bool scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!scalar || cp < 0x80 || text::IsPrintable(cp)) return std::nullopt;
        if ((kind == 'U') != (cp > 0xFFFF)) return std::nullopt;
        AppendUtf8(out, cp);
      }
      i += 2 + digits;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Reads a word of a printed command back to the one argument a shell (bash,
// zsh) makes of it, strictly: it refuses anything ShellWord should never
// write (a character a shell reads specially left bare, a control character
// or one that does not print left as it is, an escape it does not use).
[[nodiscard]] inline std::optional<std::string> UnshellWord(std::string_view word) {
  using namespace unquote_detail;
  const auto printable_at = [](std::string_view in, std::size_t i) -> std::size_t {
    const Decoded d = DecodeUtf8(in.substr(i));
    return d.length != 0 && text::IsPrintable(d.cp) ? d.length : 0;
  };
  std::string out;
  if (word.starts_with("$'")) {
    if (word.size() < 3 || word.back() != '\'') return std::nullopt;
    const std::string_view in = word.substr(2, word.size() - 3);
    constexpr std::string_view kShort = "abfnrtv";
    constexpr std::string_view kShortBytes = "\a\b\f\n\r\t\v";
    for (std::size_t i = 0; i < in.size();) {
      if (in[i] == '\'') return std::nullopt;
      if (in[i] != '\\') {
        const std::size_t length = printable_at(in, i);
        if (length == 0) return std::nullopt;
        out += in.substr(i, length);
        i += length;
        continue;
      }
      if (i + 1 >= in.size()) return std::nullopt;
      const char kind = in[i + 1];
      if (kind == '\'' || kind == '\\') {
        out += kind;
        i += 2;
      } else if (const std::size_t s = kShort.find(kind); s != std::string_view::npos) {
        out += kShortBytes[s];
        i += 2;
      } else if (kind == 'x' && i + 4 <= in.size()) {
        const std::optional<std::uint32_t> value = Hex(in.substr(i + 2, 2));
        if (!value) return std::nullopt;
        const auto byte = static_cast<unsigned char>(*value);
        const bool plain = byte >= 0x20 && byte < 0x7F;
        if (plain || kShortBytes.find(static_cast<char>(byte)) != std::string_view::npos) {
          return std::nullopt;
        }
        out += static_cast<char>(byte);
        i += 4;
      } else {
        return std::nullopt;
      }
    }
    return out;
  }
  if (word.starts_with('\'')) {
    // 'text' pieces joined by \' (a quote outside them).
    for (std::size_t i = 0;;) {
      if (i >= word.size() || word[i] != '\'') return std::nullopt;
      const std::size_t end = word.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      for (std::size_t j = i + 1; j < end;) {
        const std::size_t length = printable_at(word, j);
        if (length == 0) return std::nullopt;
        j += length;
      }
      out += word.substr(i + 1, end - i - 1);
      if (end + 1 == word.size()) return out;
      if (word.substr(end + 1, 2) != "\\'") return std::nullopt;
      out += '\'';
      i = end + 3;
    }
  }
  if (word.empty() || word.front() == '=') return std::nullopt;
  for (std::size_t i = 0; i < word.size();) {
    const auto c = static_cast<unsigned char>(word[i]);
    const bool ascii_plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') ||
                             std::string_view("_-./+,:@%=").find(word[i]) != std::string_view::npos;
    if (c < 0x80 && !ascii_plain) return std::nullopt;
    const std::size_t length = c < 0x80 ? 1 : printable_at(word, i);
    if (length == 0) return std::nullopt;
    i += length;
  }
  return std::string(word);
}

}  // namespace mavo::fuzz
