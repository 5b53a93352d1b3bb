/*
 * Tests the helpers that split a text at the first match and the loop that replaces until no match
 * is left. Without a match, both halves are the whole text, so a caller cannot take an unchanged
 * first half and an empty second one to mean "not found". Since replace_all repeats, it must
 * refuse a replacement that contains the search text.
 */
#include "renumber/split_replace.h"

#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;

TEST(SplitReplace, SplitsAtTheFirstOccurrenceIgnoringLetterCase) {
  static const struct {
    Bytes text, search, before, after;
  } cases[] = {
      {"abcABC", "B", "a", "cABC"},
      {"abc", "x", "abc", "abc"},
      {"abc", "c", "ab", ""},
      {"abc", "a", "", "bc"},
      {"abc", "", "", "abc"},
      {"", "", "", ""},
      {"", "a", "", ""},
      {"ab", "abc", "ab", "ab"},
      // Only a to z fold: E4h is not C4h.
      {"\xe4", "\xc4", "\xe4", "\xe4"},
      {"\xc4\xf7\x62", "B", "\xc4\xf7", ""},
  };
  // An empty search matches at the front, giving nothing before and everything after. In abcABC, B
  // already matches the small b, which leaves a and cABC.
  for (const auto& c : cases) {
    EXPECT_EQ(text_before_match(c.text, c.search), c.before) << c.text << " / " << c.search;
    EXPECT_EQ(text_after_match(c.text, c.search), c.after) << c.text << " / " << c.search;
  }
}

TEST(SplitReplace, ReplaceAllLeavesNoOccurrence) {
  static const struct {
    Bytes text, search, replacement, result;
  } cases[] = {
      {"USERS   ", " ", "", "USERS"},
      {"A B C   ", " ", "", "ABC"},
      {"        ", " ", "", ""},
      {"USERS", " ", "", "USERS"},
      {"", "x", "", ""},
      // Restarting from the front removes what the first pass forms: a single pass leaves ab.
      {"aabb", "ab", "", ""},
      {"Hello", "L", "x", "Hexxo"},
  };
  // aabb loses its middle ab, the outer letters close up to ab, and the next round removes that
  // too.
  for (const auto& c : cases) {
    EXPECT_EQ(replace_all(c.text, c.search, c.replacement, kAnyAddress), c.result) << c.text;
  }
}

TEST(SplitReplace, ReplaceAllRefusesCallsThatNeverEndAndTextsThatGrowTooLong) {
  static const struct {
    const char* name;
    Bytes text, search, replacement;
    int error_number;
  } cases[] = {
      {"empty search", "abc", "", "x", 5},
      {"replacement holds the search", "abc", "b", "bb", 5},
      {"replacement holds it in another case", "abc", "b", "B", 5},
      {"grows past 32767 bytes", Bytes(32766, 'b') + "a", "a", "xy", 15},
      {"grows past 32767 bytes at a longer search", Bytes(32765, 'b') + "ac", "ac", "xyz", 15},
  };
  // Both long texts start at exactly 32767 bytes: 32766 + 1 and 32765 + 2. Each replacement is one
  // byte longer than its search, so the result would be 32768.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { replace_all(c.text, c.search, c.replacement, ErrorAddress{9}); }),
              (testing::Raised{c.error_number, 9}))
        << c.name;
  }
}

}  // namespace
}  // namespace renumbra
