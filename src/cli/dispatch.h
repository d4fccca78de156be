// The entry point's work: pick the command by its word, run it, and turn its
// outcome into the final line and the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mavo::cli {

// Runs the command named by args[1] (args[0] is the program name) and
// returns the exit status: the command's own on success (0 but for enter,
// which passes on the ledger program's), 0 for help and --version, 1 when
// the command failed, 2 when no known command was named. The system's files
// are read under the directory prefix names ("/" but in the tests' build).
[[nodiscard]] int Dispatch(const std::vector<std::string>& args, const std::string& prefix);

// The whole run of the process: its memory kept out of core dumps, then the
// command. What main returns.
[[nodiscard]] int Main(int argc, char** argv, const std::string& prefix);

// The command words Dispatch runs a command for, help's words and --version
// aside.
[[nodiscard]] std::vector<std::string_view> CommandWords();

// The one line that ends a failed command: "no — " and the message, even
// when the message is empty.
[[nodiscard]] std::string FailureLine(std::string_view message);

}  // namespace mavo::cli
