// White space as the tool understands it: the ASCII white space characters
// and the Unicode space characters, found in UTF-8 text. Bytes that are not
// valid UTF-8 are never white space.
#pragma once

#include <string_view>
#include <vector>

namespace mavo::text {

[[nodiscard]] bool IsSpace(char32_t code_point);

// The text without white space at either end.
[[nodiscard]] std::string_view Trim(std::string_view text);

// The text split at runs of white space, with no empty fields.
[[nodiscard]] std::vector<std::string_view> Fields(std::string_view text);

}  // namespace mavo::text
