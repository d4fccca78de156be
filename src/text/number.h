// Counts as the kernel and cryptsetup write them: plain decimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace mavo::text {

// The whole text read as a non-negative decimal count; none for anything
// else (a sign, blanks, other characters, or a count too large).
[[nodiscard]] std::optional<std::int64_t> Count(std::string_view text);

}  // namespace mavo::text
