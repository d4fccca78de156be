// The system's own words for an error or signal number, and the file-operation error
// built from them: "open /x/y.chest: no such file or directory".
#pragma once

#include <string>
#include <string_view>

#include "text/error.h"

namespace mavo::text {

// strerror's text with its first letter in lower case.
[[nodiscard]] std::string SystemText(int errnum);

// strsignal's text with its first letter in lower case ("killed"), or
// "signal N" for a number it does not know.
[[nodiscard]] std::string SignalText(int signum);

// "OPERATION PATH: description", the form of every failed file operation.
[[nodiscard]] Error FileError(std::string_view operation, std::string_view path, int errnum);

}  // namespace mavo::text
