#include "chest/key_slots.h"

#include <optional>

#include "text/number.h"
#include "text/white_space.h"

namespace mavo::chest {
namespace {

// An entry's heading in a section, "  0: luks2": its number and what follows
// the colon. Its fields follow, indented with a tab.
struct Heading {
  int number = 0;
  std::string_view rest;
  bool found = false;
};
Heading HeadingOf(std::string_view line) {
  // Exactly two spaces: a tab or a deeper indent marks a line inside an entry.
  if (!line.starts_with("  ") || line.starts_with("   ")) return {};
  const std::string_view rest = text::Trim(line);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return {};
  const std::optional<std::int64_t> n = text::Count(rest.substr(0, colon));
  // The bound comes before the cast to int, so a huge number is refused, not narrowed.
  if (!n || *n > 1024) return {};
  return {
      .number = static_cast<int>(*n), .rest = text::Trim(rest.substr(colon + 1)), .found = true};
}

// Calls on_heading for each entry's heading in the section `section`
// ("Keyslots:"), and on_field with each field's name and value after it.
template <class OnHeading, class OnField>
void WalkSection(std::string_view dump, std::string_view section, OnHeading on_heading,
                 OnField on_field) {
  bool in_section = false;
  bool in_entry = false;
  while (!dump.empty()) {
    const std::size_t end = dump.find('\n');
    const std::string_view line = dump.substr(0, end);
    // A last line without a newline must empty the dump here: npos + 1 wraps to 0, and the walk
    // would never end.
    dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
    // Sections start at the margin: "Keyslots:", then "Tokens:" after them.
    if (!line.empty() && !text::IsSpace(static_cast<unsigned char>(line.front()))) {
      in_section = text::Trim(line) == section;
      in_entry = false;
      continue;
    }
    if (!in_section) continue;
    if (const Heading heading = HeadingOf(line); heading.found) {
      on_heading(heading);
      in_entry = true;
      continue;
    }
    // The callbacks write to back() of their vector, so no field may reach them before a heading
    // has added an element.
    if (!in_entry) continue;
    const std::string_view field = text::Trim(line);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    on_field(field.substr(0, colon), text::Trim(field.substr(colon + 1)));
  }
}

}  // namespace

std::vector<KeySlot> KeySlotsIn(std::string_view dump) {
  std::vector<KeySlot> slots;
  // A slot's memory is known from its own figure, or as none for pbkdf2,
  // which has no such field.
  std::vector<bool> figured;
  WalkSection(
      dump, "Keyslots:",
      [&](const Heading& heading) {
        slots.push_back({heading.number, "", std::nullopt});
        figured.push_back(false);
      },
      [&](std::string_view name, std::string_view value) {
        if (name == "PBKDF") slots.back().derivation = std::string(value);
        if (name == "Memory") {
          const std::optional<std::int64_t> kib = text::Count(value);
          // A figure past what cryptsetup writes is checked here, before any
          // arithmetic: a hostile header's would overflow it.
          slots.back().memory_kib =
              kib && *kib <= kMostKeySlotMemoryKiB ? kib : std::optional<std::int64_t>();
          figured.back() = true;
        }
      });
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!figured[i] && slots[i].derivation == "pbkdf2") slots[i].memory_kib = 0;
  }
  return slots;
}

std::vector<Token> TokensIn(std::string_view dump) {
  std::vector<Token> tokens;
  WalkSection(
      dump, "Tokens:",
      [&](const Heading& heading) {
        tokens.push_back(
            {.id = heading.number, .type = std::string(heading.rest), .key_slots = {}});
      },
      [&](std::string_view name, std::string_view value) {
        const std::optional<std::int64_t> slot = text::Count(value);
        if (name == "Keyslot" && slot && *slot <= 1024) {
          tokens.back().key_slots.push_back(static_cast<int>(*slot));
        }
      });
  return tokens;
}

// A slot named by two matching tokens appears twice: {1, 2} and {2} give 1, 2, 2.
std::vector<int> SlotsOfTokens(const std::vector<Token>& tokens, std::string_view type) {
  std::vector<int> slots;
  for (const Token& token : tokens) {
    if (token.type == type)
      slots.insert(slots.end(), token.key_slots.begin(), token.key_slots.end());
  }
  return slots;
}

std::optional<DataSegment> DataSegmentIn(std::string_view dump) {
  // "offset: 16777216 [bytes]", "length: (whole device)" or "length: N [bytes]".
  const auto bytes = [](std::string_view value) -> std::optional<std::int64_t> {
    constexpr std::string_view kUnit = " [bytes]";
    if (!value.ends_with(kUnit)) return std::nullopt;
    return text::Count(value.substr(0, value.size() - kUnit.size()));
  };
  int segments = 0;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> length;
  bool whole = false;
  WalkSection(
      dump, "Data segments:", [&](const Heading& /*heading*/) { ++segments; },
      [&](std::string_view name, std::string_view value) {
        if (segments != 1) return;
        if (name == "offset") offset = bytes(value);
        if (name == "length") {
          whole = value == "(whole device)";
          length = bytes(value);
        }
      });
  if (!offset || (!whole && !length)) return std::nullopt;
  return DataSegment{.offset = *offset, .length = whole ? std::nullopt : length};
}

}  // namespace mavo::chest
