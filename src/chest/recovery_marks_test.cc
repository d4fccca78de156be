/*
 * Checks how marks are judged against a chest's key slots and the slot just opened, and what is
 * then read from the verdicts. Slots and Mark build the input, JudgeMarks turns it into judged
 * marks, and SoundSlots and Marked work from those. SlotsNamed is tested by itself.
 */
#include "chest/recovery_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavo::chest {
namespace {

std::vector<KeySlot> Slots(const std::vector<int>& numbers) {
  std::vector<KeySlot> slots;
  slots.reserve(numbers.size());
  for (const int n : numbers) slots.push_back({n, "argon2id", 262144});
  return slots;
}

Token Mark(int id, std::vector<int> slots) {
  return {.id = id, .type = std::string(kRecoveryToken), .key_slots = std::move(slots)};
}

// A mark is judged by the worst that fits it: a key slot the chest lacks
// outweighs the opened one, and a mark of another type is no mark at all.
TEST(JudgeMarks, JudgesEachMarkByTheWorstItNames) {
  // {1, 0} and {0, 5} put the deciding slot last, so judging cannot stop at the first slot named.
  // Where no single slot decides, `at` stays -1.
  const struct {
    const char* what;
    Token token;
    std::optional<int> opened;
    MarkWorth worth;
    int at;
  } cases[] = {
      {"another slot", Mark(0, {1}), 0, MarkWorth::kSound, -1},
      {"the opened slot", Mark(0, {0}), 0, MarkWorth::kOnOpened, 0},
      {"the opened slot beside another", Mark(0, {1, 0}), 0, MarkWorth::kOnOpened, 0},
      {"no slot", Mark(0, {}), 0, MarkWorth::kNoSlot, -1},
      {"a missing slot", Mark(0, {5}), 0, MarkWorth::kMissingSlot, 5},
      {"a missing slot beside the opened one", Mark(0, {0, 5}), 0, MarkWorth::kMissingSlot, 5},
      {"a slot, the opened one unknown", Mark(0, {1}), std::nullopt, MarkWorth::kOpenedUnknown, -1},
  };
  for (const auto& c : cases) {
    // The second token names a listed slot but has another type, so it must drop out and leave one
    // mark.
    const std::vector<JudgedMark> marks = JudgeMarks(
        Slots({0, 1, 2}), {c.token, {.id = 7, .type = "systemd-tpm2", .key_slots = {1}}}, c.opened);
    ASSERT_EQ(marks.size(), 1u) << c.what;
    EXPECT_EQ(marks[0].worth, c.worth) << c.what;
    EXPECT_EQ(marks[0].at, c.at) << c.what;
  }
}

TEST(SoundSlots, NamesEachKeySlotOfTheSoundMarksOnce) {
  // With slot 0 opened the middle mark is not sound; the others give 2, 1 and then 3, the second 1
  // dropped.
  const std::vector<JudgedMark> marks =
      JudgeMarks(Slots({0, 1, 2, 3}), {Mark(0, {2, 1}), Mark(1, {0}), Mark(2, {1, 3})}, 0);
  EXPECT_EQ(SoundSlots(marks), (std::vector<int>{2, 1, 3}));
  // Marked counts the mark on the opened slot too, though SoundSlots passes over it.
  EXPECT_TRUE(Marked(marks, 0));
  EXPECT_FALSE(Marked(JudgeMarks(Slots({0, 1}), {Mark(0, {1})}, 0), 0));
}

TEST(SlotsNamed, NamesOneTwoOrMoreKeySlots) {
  EXPECT_EQ(SlotsNamed({3}), "key slot 3");
  EXPECT_EQ(SlotsNamed({0, 2}), "key slots 0 and 2");
  EXPECT_EQ(SlotsNamed({0, 1, 3}), "key slots 0, 1 and 3");
}

}  // namespace
}  // namespace mavo::chest
