/*
 * Joins the text and its line feed into one buffer, so a single WriteOut call carries both.
 */
#include "cli/say.h"

#include <unistd.h>

#include <string>

#include "sys/output.h"

namespace mavo::cli {

void say(std::string_view line) {
  std::string out(line);
  out += '\n';
  sys::WriteOut(STDERR_FILENO, out);
}

}  // namespace mavo::cli
