// Cutting a text at a separator, such as a file into its lines or a passwd
// line into its fields.
#pragma once

#include <string_view>
#include <vector>

namespace mavo::text {

// The parts between separators, empty ones kept: "a::b\n" split at ':' gives
// "a", "", "b\n", and a text that ends in the separator ends in an empty part.
[[nodiscard]] std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace mavo::text
