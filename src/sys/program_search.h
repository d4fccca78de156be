// Finding a program by name, as the tool starts it (never through a shell):
// on PATH, and for the system's own programs also where Debian keeps them.
#pragma once

#include <string>
#include <string_view>

#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::sys {

// The path to start for a program name: a name holding "/" is used as it is;
// any other is looked up in PATH (as root, only in the directories that are
// root's alone: OnlyRootMayChange), so that a missing program is reported
// before anything starts, as: exec: "NAME": executable file not found in $PATH
[[nodiscard]] text::Result<std::string> FindProgram(const std::string& name);

// Where Debian and the systems built on it keep the system's own programs,
// in the order they are searched after PATH. An ordinary user's PATH has
// none of the sbin directories, yet cryptsetup, losetup and mkfs.btrfs live
// there.
inline constexpr std::string_view kSystemDirs[] = {"/usr/local/sbin", "/usr/sbin", "/sbin",
                                                   "/usr/bin", "/bin"};

// FindProgram for one of the system programs the tool is built on: PATH
// first, then kSystemDirs under prefix. The error when neither has it is
// FindProgram's.
[[nodiscard]] text::Result<std::string> FindSystemProgram(const std::string& name,
                                                          const Prefix& prefix);

}  // namespace mavo::sys
