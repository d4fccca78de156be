#include "size/size.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "text/quote.h"
#include "text/white_space.h"

namespace mavo::size {
namespace {

struct Unit {
  std::string_view name;
  std::int64_t bytes;
};

// Largest first: Write takes the first unit that fits.
constexpr std::array<Unit, 4> kUnits = {{
    {"TB", std::int64_t{1} << 40},
    {"GB", std::int64_t{1} << 30},
    {"MB", std::int64_t{1} << 20},
    {"KB", std::int64_t{1} << 10},
}};

// 2^63, the first count a signed 64-bit size cannot hold; exact as a double.
constexpr double kTooLarge = 9223372036854775808.0;

bool IsNumeric(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Only an ASCII letter can make a unit. The few other characters whose upper
// case holds one (U+1E97, U+FB05, U+FB06) become two characters, which name
// no unit either, so upper-casing ASCII alone decides what Unicode would.
std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The numeric part as a double, or the refusal quoting it.
text::Result<double> ReadNumber(std::string_view number) {
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // Too small to tell from zero is zero; too large to hold is unreadable.
    const std::string_view whole = number.substr(0, number.find('.'));
    if (whole.find_first_not_of('0') == std::string_view::npos) return 0.0;
  } else if (ec == std::errc() && ptr == end) {
    return value;
  }
  return text::Fail(text::Quote(number) + " is not a number I can read");
}

// The multiplier of a trimmed, upper-cased unit text, or 0 when it names no
// unit. The IEC names (KiB, MiB, GiB, TiB) name the very units the letters
// do here.
std::int64_t Multiplier(std::string_view unit) {
  if (unit.empty() || unit == "B") return 1;
  if (unit.ends_with("IB")) {
    unit.remove_suffix(2);
  } else if (unit.ends_with('B')) {
    unit.remove_suffix(1);
  }
  for (const Unit& u : kUnits) {
    if (unit.size() == 1 && unit.front() == u.name.front()) return u.bytes;
  }
  return 0;
}

}  // namespace

text::Result<std::int64_t> Parse(std::string_view input) {
  const std::string upper = UpperAscii(input);
  const std::string_view rest = text::Trim(upper);
  if (rest.empty()) return text::Fail("no size");

  std::size_t digits = 0;
  while (digits < rest.size() && IsNumeric(rest[digits])) ++digits;
  if (digits == 0) return text::Fail(text::Quote(input) + " does not begin with a number");

  const text::Result<double> number = ReadNumber(rest.substr(0, digits));
  if (!number) return text::Fail(number.error());

  const std::int64_t multiplier = Multiplier(text::Trim(rest.substr(digits)));
  if (multiplier == 0) {
    return text::Fail(text::Quote(input) + " is not a size I know; say it as 500M, 2G or 1T");
  }

  // Exact, the multiplier being a power of two; a count that a signed 64-bit
  // size cannot hold is refused rather than wrapped or clipped.
  const double product = *number * static_cast<double>(multiplier);
  if (!(product < kTooLarge)) return text::Fail(text::Quote(input) + " is too large a size");
  const auto bytes = static_cast<std::int64_t>(product);
  if (bytes <= 0) return text::Fail("a size of nothing is not a size");
  return bytes;
}

std::string Write(std::int64_t bytes) {
  for (const Unit& u : kUnits) {
    if (u.bytes > bytes) continue;
    const std::int64_t whole = bytes / u.bytes;
    const std::int64_t tenth = bytes % u.bytes * 10 / u.bytes;
    std::string out = std::to_string(whole);
    if (tenth != 0) out += "." + std::to_string(tenth);
    out += ' ';
    out += u.name;
    return out;
  }
  return bytes == 1 ? "1 byte" : std::to_string(bytes) + " bytes";
}

std::string Word(std::int64_t bytes) {
  for (const Unit& unit : kUnits) {
    if (bytes > 0 && bytes % unit.bytes == 0) {
      return std::to_string(bytes / unit.bytes) + unit.name.front();
    }
  }
  return std::to_string(bytes);
}

}  // namespace mavo::size
