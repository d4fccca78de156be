// The mount table's escapes: any field is undone without harm and never
// grows, and a mount point written the way the kernel escapes it (\040 for a
// blank, \011 tab, \012 line feed, \134 backslash) reads back to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "sys/mount_table.h"

namespace {

std::string EscapeAsTheKernelDoes(std::string_view point) {
  std::string out;
  for (const char c : point) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto b = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mavo::fuzz::Require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string undone = mavo::sys::unescapeMount(input);
  Require(undone.size() <= input.size(), "undoing escapes never makes a field longer", input);
  if (input.find('\\') == std::string_view::npos) {
    Require(undone == input, "a field without a backslash stays as it is", input);
  }
  Require(mavo::sys::unescapeMount(EscapeAsTheKernelDoes(input)) == input,
          "a mount point escaped by the kernel reads back to itself", input);
  return 0;
}
