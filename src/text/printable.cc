#include "text/printable.h"

#include <algorithm>
#include <iterator>

namespace mavo::text {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Generated from the Unicode Character Database by tools/gen_unicode_table.py;
// the version it follows is named at the top of the file.
constexpr CodeRange kPrintable[] = {
#include "text/unicode_table.inc"
};

static_assert(std::ranges::is_sorted(kPrintable, {}, &CodeRange::first));

}  // namespace

bool IsPrintable(char32_t c) {
  // The first range that ends at or after c is the only one that can hold it.
  const auto* it = std::ranges::lower_bound(kPrintable, c, {}, &CodeRange::last);
  return it != std::end(kPrintable) && it->first <= c;
}

}  // namespace mavo::text
