// Placeholder entry point; dispatch, usage and status come next.
#include <unistd.h>

#include "text/output.h"

int main() {
  mavo::text::WriteOut(STDERR_FILENO, "mavo-chest - a Mavo in one file\n");
  return 2;
}
