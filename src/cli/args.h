// Reading a command's arguments: the one chest file they name, made
// absolute, and the values of the command's flags.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "text/error.h"

namespace mavo::cli {

// A command's arguments: the words after its command word.
using Args = std::vector<std::string>;

// Flag name (without dashes) to the text that receives its value.
using Flags = std::map<std::string, std::string*, std::less<>>;

// Switch name (without dashes) to the truth that it was given.
using Switches = std::map<std::string, bool*, std::less<>>;

// The absolute, cleaned path of the chest file. Flags are "--name value",
// "--name=value", with any number of leading dashes; a flag given twice keeps
// its last value. A "--" of its own ends the flags: every word after it is a
// positional one. (A flag's value is the next word whatever it is, "--"
// included.)
[[nodiscard]] text::Result<std::string> pathAnd(const std::vector<std::string>& args,
                                                const Flags& flags);

// The same, for a command that also takes switches: "--name" alone, with any
// number of leading dashes, which takes no value (the next argument stays an
// argument of its own) and is refused with one ("--name=value").
[[nodiscard]] text::Result<std::string> pathAnd(const std::vector<std::string>& args,
                                                const Flags& flags, const Switches& switches);

}  // namespace mavo::cli
