// Quoting: every text, valid UTF-8 or not, comes out as a quoted text that
// holds only printable characters and reads back to the very same bytes; and
// as a word of a printed command that holds only printable characters and
// that a shell reads back as the very same bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/unquote.h"
#include "text/quote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = mavo::text::Quote(input);
  const std::optional<std::string> back = mavo::fuzz::Unquote(quoted);
  if (!back) mavo::fuzz::Broken("the quoted text uses only the quoting's own forms", quoted);
  mavo::fuzz::Require(*back == input, "the quoted text reads back to the input", input);
  const std::string word = mavo::text::ShellWord(input);
  const std::optional<std::string> argument = mavo::fuzz::UnshellWord(word);
  if (!argument) mavo::fuzz::Broken("the shell word uses only its own forms", word);
  mavo::fuzz::Require(*argument == input, "the shell word reads back to the input", input);
  return 0;
}
