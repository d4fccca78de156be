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

}  // namespace mavo::size
