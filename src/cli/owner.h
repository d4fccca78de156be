// The user to whom a chest's filesystem is given: the one who ran sudo, or
// else whoever runs the tool.
#pragma once

#include <cstdint>

namespace mavo::cli {

// The uid in SUDO_UID when it reads as a signed 32-bit decimal integer (an
// optional sign, ASCII digits, nothing else), otherwise the real uid.
[[nodiscard]] std::int32_t owner();

}  // namespace mavo::cli
