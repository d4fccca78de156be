// "%q" in messages: a text between double quotes, with everything that would
// not print plainly written as an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace mavo::text {

[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace mavo::text
