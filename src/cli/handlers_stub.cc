#include "cli/handlers.h"

// Until the commands are built they refuse plainly rather than pretend.
namespace mavo::cli {

text::Result<void> make_(const Args&) { return text::Fail("make is not built yet"); }
text::Result<void> open(const Args&) { return text::Fail("open is not built yet"); }
text::Result<void> closeChest(const Args&) { return text::Fail("close is not built yet"); }
text::Result<void> enter(const Args&) { return text::Fail("enter is not built yet"); }

}  // namespace mavo::cli
