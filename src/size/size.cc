#include "size/size.h"

namespace mavo::size {

text::Result<std::int64_t> Parse(std::string_view) { return text::Fail("sizes are not built yet"); }
std::string Write(std::int64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace mavo::size
