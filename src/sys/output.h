// Lines leave the tool at once, each as one write, so that standard output
// and standard error keep the order in which they were produced.
#pragma once

#include <string_view>

namespace mavo::sys {

// Writes all of text to fd, retrying short writes and EINTR; a failure is
// ignored, as there is nowhere left to report it.
void WriteOut(int fd, std::string_view text);

}  // namespace mavo::sys
