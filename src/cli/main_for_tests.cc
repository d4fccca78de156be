// The tool as the program tests run it: the same in every way but one. The
// system's files (the kernel's among them) are read under the directory
// MAVO_CHEST_TEST_KERNEL names, when it names one, so that a test can show
// the tool a kernel this machine's is not (one without the device-mapper, or
// with it where this one has none). The tool that is installed never reads
// that variable.
#include <stdlib.h>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  const char* kernel = ::getenv("MAVO_CHEST_TEST_KERNEL");
  return mavo::cli::Main(argc, argv, kernel == nullptr ? "/" : kernel);
}
