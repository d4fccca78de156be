// Reading the kernel's mount table (/proc/self/mounts, under a prefix, a
// fixture tree in tests): which directories have something mounted on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/prefix.h"
#include "text/error.h"

namespace mavo::sys {

// The table as this process sees it, whole.
[[nodiscard]] text::Result<std::string> ReadMountTable(const Prefix& prefix);

// A mount-table field with its octal escapes (\040 and the like) undone.
[[nodiscard]] std::string unescapeMount(std::string_view text);

// The mount points the table lists, in its order, unescaped; lines with
// fewer than two fields are passed over.
[[nodiscard]] std::vector<std::string> MountPoints(std::string_view table);

// Where the first line that names one of the devices as what was mounted
// ("/dev/dm-0", "/dev/mapper/mavo-loop0") has it mounted, unescaped; "" when
// no line does. The names are compared as the table writes them.
[[nodiscard]] std::string MountOf(std::string_view table, const std::vector<std::string>& devices);

}  // namespace mavo::sys
