// What a scrub found, read from text outside the tool: btrfs's raw figures,
// the records of /dev/kmsg and the kernel's messages about damaged blocks.
// None of the three readers fails on any input; a message escaped as the
// kernel escapes it reads back to itself; figures that read are never
// negative; and what the messages name counts each block once.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "keepers/scrub_findings.h"
#include "sys/kernel_log.h"
#include "text/split.h"

namespace {

// As the kernel writes a message in /dev/kmsg: bytes that do not print
// plainly, and a backslash, as \xHH.
std::string EscapeAsTheKernelDoes(std::string_view message) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (const char c : message) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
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

  if (const std::optional<mavo::keepers::ScrubCounts> counts =
          mavo::keepers::ReadScrubCounts(input)) {
    Require(counts->data_bytes >= 0 && counts->tree_bytes >= 0 && counts->read_errors >= 0 &&
                counts->csum_errors >= 0 && counts->verify_errors >= 0 && counts->super_errors >= 0,
            "figures that read are never negative", input);
    Require(!counts->status.empty(), "figures that read have a status", input);
  }

  const std::optional<std::string> message =
      mavo::sys::KernelMessage("4,1,1,-;" + EscapeAsTheKernelDoes(input));
  Require(message && *message == input, "a message escaped by the kernel reads back to itself",
          input);

  std::vector<std::string> messages;
  for (const std::string_view line : mavo::text::Split(input, '\n')) messages.emplace_back(line);
  const mavo::keepers::NamedDamage named = mavo::keepers::NameDamage(messages, "dm-0");
  const auto lines = static_cast<std::int64_t>(messages.size());
  Require(
      named.in_files >= 0 && named.in_records >= 0 && named.in_files + named.in_records <= lines,
      "no more blocks are named than there are messages", input);
  Require(named.files.empty() == (named.in_files == 0),
          "files are named exactly when blocks in files are", input);
  Require(
      std::set<std::string>(named.files.begin(), named.files.end()).size() == named.files.size(),
      "each file is named once", input);
  return 0;
}
