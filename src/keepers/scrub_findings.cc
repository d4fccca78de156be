/*
 * Turns the texts a scrub leaves behind into figures and file names. One path reads btrfs's report
 * into a map of fields and takes the counts from it, all or nothing. The other sifts kernel
 * messages one by one: first for the device, then for a logical address, then for a path or a
 * mention of metadata. Messages that fail one of the first two tests are passed over.
 */
#include "keepers/scrub_findings.h"

#include <algorithm>
#include <map>
#include <set>

#include "text/number.h"
#include "text/split.h"
#include "text/white_space.h"

namespace mavo::keepers {
namespace {

// The message's text after btrfs's own prefix when it is about the device:
// "BTRFS warning (device dm-0): " and, from Linux 6.4 on, a state after the
// device and "scrub: " before the text.
std::optional<std::string_view> AboutDevice(std::string_view message, std::string_view device) {
  constexpr std::string_view kBtrfs = "BTRFS ";
  if (!message.starts_with(kBtrfs)) return std::nullopt;
  const std::string named = " (device " + std::string(device);
  const std::size_t at = message.find(named);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + named.size());
  // The name was matched only as a prefix: looking for dm-1 also finds "(device dm-10)", whose
  // rest starts with "0" and is refused here.
  if (!rest.starts_with(')') && !rest.starts_with(" state ")) return std::nullopt;
  const std::size_t end = rest.find("): ");
  if (end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(end + 3);
  if (rest.starts_with("scrub: ")) rest.remove_prefix(7);
  return rest;
}

// The logical address in "... error at logical 13631488 on dev ...".
std::optional<std::int64_t> LogicalOf(std::string_view text) {
  constexpr std::string_view kAt = " error at logical ";
  const std::size_t at = text.find(kAt);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + kAt.size());
  return text::Count(rest.substr(0, rest.find(' ')));
}

// The path in "..., links 1 (path: books/2024.txt)": all that stands between
// "(path: " and the closing parenthesis at the very end.
std::optional<std::string> PathOf(std::string_view text) {
  const std::size_t links = text.find(" links ");
  if (links == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kPath = " (path: ";
  const std::size_t at = text.find(kPath, links);
  // The search starts after the links, and its first match counts, so a path that itself holds "
  // (path: " is kept whole. The marker ends in a space, so a text ending in ")" leaves at least
  // that character to cut off below.
  if (at == std::string_view::npos || !text.ends_with(')')) return std::nullopt;
  const std::string_view path = text.substr(at + kPath.size());
  return std::string(path.substr(0, path.size() - 1));
}

}  // namespace

std::optional<ScrubCounts> ReadScrubCounts(std::string_view output) {
  std::map<std::string, std::string, std::less<>> fields;
  for (const std::string_view line : text::Split(output, '\n')) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Only the first colon divides a line, so a value may hold more of them. Of two lines with the
    // same name the first stays, since emplace replaces nothing.
    fields.emplace(std::string(text::Trim(line.substr(0, colon))),
                   std::string(text::Trim(line.substr(colon + 1))));
  }
  ScrubCounts counts;
  const auto status = fields.find("Status");
  if (status == fields.end() || status->second.empty()) return std::nullopt;
  counts.status = status->second;
  const std::pair<const char*, std::int64_t*> wanted[] = {
      {"data_bytes_scrubbed", &counts.data_bytes}, {"tree_bytes_scrubbed", &counts.tree_bytes},
      {"read_errors", &counts.read_errors},        {"csum_errors", &counts.csum_errors},
      {"verify_errors", &counts.verify_errors},    {"super_errors", &counts.super_errors},
  };
  // One field missing or unreadable drops the whole report, including the counts already filled
  // in.
  for (const auto& [name, place] : wanted) {
    const auto field = fields.find(name);
    if (field == fields.end()) return std::nullopt;
    const std::optional<std::int64_t> value = text::Count(field->second);
    if (!value) return std::nullopt;
    *place = *value;
  }
  return counts;
}

NamedDamage NameDamage(const std::vector<std::string>& messages, std::string_view device) {
  NamedDamage named;
  // Keyed by logical address: two messages for one block with different paths add two files but
  // one block.
  std::set<std::int64_t> in_files;
  std::set<std::int64_t> in_records;
  for (const std::string& message : messages) {
    const std::optional<std::string_view> text = AboutDevice(message, device);
    if (!text) continue;
    const std::optional<std::int64_t> logical = LogicalOf(*text);
    if (!logical) continue;
    // The path is looked for first, so a file whose name contains ": metadata " still counts as a
    // file. A message with neither adds to no count.
    if (std::optional<std::string> path = PathOf(*text)) {
      in_files.insert(*logical);
      if (std::find(named.files.begin(), named.files.end(), *path) == named.files.end()) {
        named.files.push_back(std::move(*path));
      }
    } else if (text->find(": metadata ") != std::string_view::npos) {
      in_records.insert(*logical);
    }
  }
  named.in_files = static_cast<std::int64_t>(in_files.size());
  named.in_records = static_cast<std::int64_t>(in_records.size());
  return named;
}

}  // namespace mavo::keepers
