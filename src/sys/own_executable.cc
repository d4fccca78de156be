#include "sys/own_executable.h"

#include <unistd.h>

namespace mavo::sys {

std::optional<std::string> OwnExecutable() {
  // A link that fills the whole buffer may have been cut short.
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return std::nullopt;
  self.resize(static_cast<std::size_t>(n));
  return self;
}

}  // namespace mavo::sys
