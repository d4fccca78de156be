// Decoding one UTF-8 sequence at a time, strictly: overlong forms, surrogates
// and code points above U+10FFFF are not valid.
#pragma once

#include <cstddef>
#include <string_view>

namespace mavo::text {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0 when the bytes at the start are not valid UTF-8
};

[[nodiscard]] Decoded DecodeUtf8(std::string_view bytes);

}  // namespace mavo::text
