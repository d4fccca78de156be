// The passwd reader: whatever /etc/passwd holds, the name found for a user
// id is the first field of a line whose third field is that id, and no name
// is said the same way every time.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "keepers/superuser.h"
#include "testing/fixture_tree.h"

namespace {

using mavo::fuzz::Require;

// Whether a line of the file begins with name, ":", anything without ":",
// ":", uid and then ":" or the line's end.
bool HasLine(std::string_view file, const std::string& name, const std::string& uid) {
  std::size_t start = 0;
  while (start <= file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = file.substr(start, end - start);
    if (line.starts_with(name + ":")) {
      const std::size_t second = line.find(':', name.size() + 1);
      if (second != std::string_view::npos) {
        const std::string_view rest = line.substr(second + 1);
        if (rest == uid || rest.starts_with(uid + ":")) return true;
      }
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int32_t uid = 0;
  if (size >= sizeof uid) {
    std::memcpy(&uid, data, sizeof uid);
    data += sizeof uid;
    size -= sizeof uid;
  }
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  mavo::testing::FixtureTree tree;
  tree.File("/etc/passwd", file);
  const std::string wanted = std::to_string(uid);

  const mavo::text::Result<std::string> name = mavo::keepers::userName(uid, tree.root());
  if (name) {
    Require(name->find_first_of(":\n") == std::string::npos,
            "a name holds neither \":\" nor a line end", *name);
    Require(HasLine(file, *name, wanted), "the name's line has the uid as its third field", *name);
  } else {
    Require(name.error().message() == "no name for uid " + wanted, "no name is said plainly",
            name.error().message());
  }
  return 0;
}
