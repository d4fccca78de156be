#include "sys/output.h"

#include "sys/io.h"

namespace mavo::sys {

void WriteOut(int fd, std::string_view text) { (void)WriteAll(fd, text); }

}  // namespace mavo::sys
