// One line of progress on standard error, written at once.
#pragma once

#include <string_view>

namespace mavo::cli {

void say(std::string_view line);

}  // namespace mavo::cli
