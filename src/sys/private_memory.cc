#include "sys/private_memory.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "text/system_error.h"

namespace mavo::sys {

text::Result<void> KeepMemoryPrivate() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return text::Fail("prctl: " + text::SystemText(errno));
  }
  rlimit core{};
  if (::getrlimit(RLIMIT_CORE, &core) != 0)
    return text::Fail("getrlimit: " + text::SystemText(errno));
  // The hard limit stays, so a program started later may raise its own.
  core.rlim_cur = 0;
  if (::setrlimit(RLIMIT_CORE, &core) != 0)
    return text::Fail("setrlimit: " + text::SystemText(errno));
  return {};
}

}  // namespace mavo::sys
