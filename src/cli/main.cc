// The process entry of mavo-chest: one command per run.
#include "cli/dispatch.h"

int main(int argc, char** argv) { return mavo::cli::Main(argc, argv, "/"); }
