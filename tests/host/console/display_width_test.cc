#include "host/console/display_width.h"

#include <gtest/gtest.h>

namespace renumbra {
namespace {

TEST(DisplayWidth, ANameTakesItsColumnsWhateverItsBytes) {
  static const struct {
    const char* name;
    Bytes text;
    Bytes shown;  // always 8 columns
  } cases[] = {
      {"plain", "USERS", "USERS   "},
      {"exactly 8", "AAAAAAAA", "AAAAAAAA"},
      {"longer", "LONGERNAME", "LONGERNA"},
      {"empty", "", "        "},
      {"two-byte letters", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\x84\xC3\x96\xC3\x9C     "},
      {"wide letters count twice", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC    "},
      {"a wide letter that would pass column 8 is left out", "ABCDEFG\xE6\x97\xA5", "ABCDEFG "},
      {"a combining mark takes no column", "e\xCC\x81TE", "e\xCC\x81TE     "},
      {"a four-byte wide letter", "\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80X     "},
      {"a lone continuation byte", "A\x84Z", "A?Z     "},
      {"a Latin-1 byte", "\xE9T\xE9", "?T?     "},
      {"a lead byte without its continuation", "AB\xC3", "AB?     "},
      {"a cut three-byte sequence", "\xE6\x97Z", "??Z     "},
      {"an overlong form", "\xC0\xAF\xE0\x80\xAF", "?????   "},
      {"a surrogate", "\xED\xA0\x80", "???     "},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????    "},
      {"C0 and C1 controls", "\x1B[2J\xC2\x85\x9B", "?[2J??  "},
      {"a direction override",
       "A\xE2\x80\xAE"
       "B",
       "A?B     "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_columns(c.text, 8), c.shown) << c.name;
  }
}

TEST(DisplayWidth, WidthsOfTheRangesThatMatter) {
  static const struct {
    char32_t character;
    int width;
  } cases[] = {
      {U'A', 1},      {U'\u00E9', 1}, {U'\u0301', 0},     {U'\u200D', 0},     {U'\u1100', 2},
      {U'\u3042', 2}, {U'\u4E00', 2}, {U'\uAC00', 2},     {U'\uFF21', 2},     {U'\uFF61', 1},
      {U'\u303F', 1}, {U'\uFE0F', 0}, {U'\U0001F600', 2}, {U'\U00020000', 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.character), c.width)
        << std::hex << static_cast<unsigned>(c.character);
  }
}

}  // namespace
}  // namespace renumbra
