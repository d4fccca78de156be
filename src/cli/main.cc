// The process entry of mavo-chest: one command per run.
#include <string>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  return mavo::cli::Dispatch(std::vector<std::string>(argv, argv + argc));
}
