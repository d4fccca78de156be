#include "text/system_error.h"

#include <cctype>
#include <cstring>

namespace mavo::text {

namespace {

// The C library's sentences begin with a capital; the tool's words go after a
// colon, in the middle of a line.
std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string SystemText(int errnum) { return LowerFirst(::strerror(errnum)); }

std::string SignalText(int signum) {
  const char* words = ::strsignal(signum);
  return words == nullptr ? "signal " + std::to_string(signum) : LowerFirst(words);
}

Error FileError(std::string_view operation, std::string_view path, int errnum) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += SystemText(errnum);
  return Error(std::move(message), errnum);
}

}  // namespace mavo::text
