#include "text/system_error.h"

#include <cctype>
#include <cstring>

namespace mavo::text {

std::string SystemText(int errnum) {
  std::string text = ::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error FileError(std::string_view operation, std::string_view path, int errnum) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += SystemText(errnum);
  return Error(std::move(message));
}

}  // namespace mavo::text
