// Sizes: any text is read without harm into a count above zero or a refusal,
// and every count of at least 1 KB that Write words reads back within the
// tenth of a unit that Write drops.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "size/size.h"

namespace {

using mavo::fuzz::Require;

void ReadsAnyText(std::string_view input) {
  const mavo::text::Result<std::int64_t> parsed = mavo::size::Parse(input);
  if (parsed) {
    Require(*parsed > 0, "Parse gives a count above zero", input);
    (void)mavo::size::Write(*parsed);
  } else {
    Require(!parsed.error().message().empty(), "a refusal says why", input);
  }
}

void WritesCountsThatReadBack(std::int64_t count) {
  const std::string written = mavo::size::Write(count);
  if (count < 1024) return;
  const mavo::text::Result<std::int64_t> back = mavo::size::Parse(written);
  Require(back.has_value(), "Parse reads what Write wrote", written);
  std::int64_t unit = std::int64_t{1} << 40;
  while (unit > count) unit >>= 10;
  // Write truncates to a tenth of its unit; reading the decimal into a double
  // may move the product by half a unit in the last place of the count.
  const double slack = std::ldexp(static_cast<double>(count), -52) + 1;
  const auto got = static_cast<long double>(*back);
  const auto want = static_cast<long double>(count);
  const bool within =
      got <= want + slack && got > want - static_cast<long double>(unit) / 10 - slack;
  Require(within, "Parse(Write(n)) lies within the tenth Write drops", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadsAnyText({reinterpret_cast<const char*>(data), size});
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    WritesCountsThatReadBack(count);
  }
  return 0;
}
