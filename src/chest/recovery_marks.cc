/*
 * Sorts the chest's recovery tokens into marks to act on and marks to leave alone, and words the
 * reason for the latter. Tokens of the recovery type are judged one by one against the key slots
 * listed and the slot that was opened; the verdicts then feed the slot lists and the messages.
 * Nothing here runs a command or changes the chest, so the results hold only for the listing
 * passed in.
 */
#include "chest/recovery_marks.h"

#include <algorithm>

namespace mavo::chest {
namespace {

bool Listed(const std::vector<KeySlot>& slots, int number) {
  return std::any_of(slots.begin(), slots.end(),
                     [number](const KeySlot& slot) { return slot.number == number; });
}

// The first test that fails decides, and a mark that passes them all keeps the worth it was
// initialised with. With slots {0}, opened 0 and a token naming 0 and 1, the verdict is
// kMissingSlot at 1, not kOnOpened.
JudgedMark Judged(const Token& token, const std::vector<KeySlot>& slots,
                  std::optional<int> opened) {
  JudgedMark mark{.token = token};
  if (token.key_slots.empty()) {
    mark.worth = MarkWorth::kNoSlot;
    return mark;
  }
  for (const int slot : token.key_slots) {
    if (!Listed(slots, slot)) {
      mark.worth = MarkWorth::kMissingSlot;
      mark.at = slot;
      return mark;
    }
  }
  // Without the opened slot, nothing rules out that the mark names it, so the mark cannot count as
  // sound.
  if (!opened) {
    mark.worth = MarkWorth::kOpenedUnknown;
    return mark;
  }
  for (const int slot : token.key_slots) {
    if (slot == *opened) {
      mark.worth = MarkWorth::kOnOpened;
      mark.at = slot;
    }
  }
  return mark;
}

}  // namespace

std::vector<JudgedMark> JudgeMarks(const std::vector<KeySlot>& slots,
                                   const std::vector<Token>& tokens, std::optional<int> opened) {
  std::vector<JudgedMark> marks;
  for (const Token& token : tokens) {
    if (token.type != kRecoveryToken) continue;
    marks.push_back(Judged(token, slots, opened));
  }
  return marks;
}

// Keeps the order in which slots are first named, and lists a slot named by two sound marks once.
std::vector<int> SoundSlots(const std::vector<JudgedMark>& marks) {
  std::vector<int> slots;
  for (const JudgedMark& mark : marks) {
    if (mark.worth != MarkWorth::kSound) continue;
    for (const int slot : mark.token.key_slots) {
      if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    }
  }
  return slots;
}

// Counts marks of every worth, unlike SoundSlots: a slot named only by a mark left alone is still
// marked.
bool Marked(const std::vector<JudgedMark>& marks, int slot) {
  return std::any_of(marks.begin(), marks.end(), [slot](const JudgedMark& mark) {
    const std::vector<int>& named = mark.token.key_slots;
    return std::find(named.begin(), named.end(), slot) != named.end();
  });
}

// `on_opened` must end in its verb, as the slot follows it directly: "the passphrase given opens"
// gives "... opens key slot 0".
std::string LeftAlone(const JudgedMark& mark, std::string_view on_opened) {
  const std::string marks =
      "token " + std::to_string(mark.token.id) + " marks " + SlotsNamed(mark.token.key_slots);
  const std::string at = "key slot " + std::to_string(mark.at);
  switch (mark.worth) {
    case MarkWorth::kSound:
      return "";
    case MarkWorth::kOnOpened:
      return marks + " as the recovery key's, but " + std::string(on_opened) + " " + at +
             ": the mark is left alone";
    case MarkWorth::kNoSlot:
      return "token " + std::to_string(mark.token.id) + " of type " + std::string(kRecoveryToken) +
             " marks no key slot: it is left alone";
    case MarkWorth::kMissingSlot:
      return marks + " as the recovery key's, but the chest has no " + at +
             ": the mark is left alone";
    case MarkWorth::kOpenedUnknown:
      return marks +
             " as the recovery key's, but cryptsetup did not say which key slot the secret given "
             "opens: the mark is left alone";
  }
  return "";
}

// {1} gives "key slot 1", {0, 1, 3} gives "key slots 0, 1 and 3"; an empty list leaves a bare "key
// slots ", which LeftAlone does not use for kNoSlot.
std::string SlotsNamed(const std::vector<int>& slots) {
  std::string named = slots.size() == 1 ? "key slot " : "key slots ";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) named += i + 1 == slots.size() ? " and " : ", ";
    named += std::to_string(slots[i]);
  }
  return named;
}

}  // namespace mavo::chest
