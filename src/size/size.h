// Sizes in powers of 1024: "2G" read as a count of bytes, and counts written
// back as "2 GB".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::size {

[[nodiscard]] text::Result<std::int64_t> Parse(std::string_view text);
[[nodiscard]] std::string Write(std::int64_t bytes);

// The count as one word that Parse reads back to the very same count, for
// the commands the tool prints: in the largest unit that divides it whole
// ("512M", "2G"), or in bytes ("134217729"; exact up to 2^53, beyond every
// file there is).
[[nodiscard]] std::string Word(std::int64_t bytes);

}  // namespace mavo::size
