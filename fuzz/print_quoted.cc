// Prints the bytes of each file named on the command line as one quoted text
// (with the tool's own quoting), ready to paste into a test as a case.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "text/quote.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      status = 1;
      continue;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string line = mavo::text::Quote(bytes) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) status = 1;
  }
  return status;
}
