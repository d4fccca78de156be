#include "cli/say.h"

#include <unistd.h>

#include <string>

#include "text/output.h"

namespace mavo::cli {

void say(std::string_view line) {
  std::string out(line);
  out += '\n';
  text::WriteOut(STDERR_FILENO, out);
}

}  // namespace mavo::cli
