#include "chest/key_slots.h"

#include <optional>

#include "text/number.h"
#include "text/white_space.h"

namespace mavo::chest {
namespace {

// "  0: luks2" opens a key slot; its fields follow indented with a tab.
std::optional<int> SlotHeading(std::string_view line) {
  if (!line.starts_with("  ") || line.starts_with("   ")) return std::nullopt;
  const std::string_view rest = text::Trim(line);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> n = text::Count(rest.substr(0, colon));
  if (!n || *n > 1024) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

std::vector<KeySlot> KeySlotsIn(std::string_view dump) {
  std::vector<KeySlot> slots;
  bool in_slots = false;
  while (!dump.empty()) {
    const std::size_t end = dump.find('\n');
    const std::string_view line = dump.substr(0, end);
    dump = end == std::string_view::npos ? std::string_view() : dump.substr(end + 1);
    // Sections start at the margin: "Keyslots:", then "Tokens:" after them.
    if (!line.empty() && !text::IsSpace(static_cast<unsigned char>(line.front()))) {
      in_slots = text::Trim(line) == "Keyslots:";
      continue;
    }
    if (!in_slots) continue;
    if (const std::optional<int> number = SlotHeading(line)) {
      slots.push_back({*number, "", 0});
      continue;
    }
    if (slots.empty()) continue;
    const std::string_view field = text::Trim(line);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = text::Trim(field.substr(colon + 1));
    if (name == "PBKDF") slots.back().derivation = std::string(value);
    if (name == "Memory") slots.back().memory_kib = text::Count(value).value_or(0);
  }
  return slots;
}

}  // namespace mavo::chest
