/*
 * Checks how names of arbitrary bytes are made fit to show, and how many columns a character
 * takes. shown_name() is tried with both notations for what cannot be shown, with and without a
 * fixed number of columns; display_width() is checked on single characters at the ranges where the
 * width changes.
 */
#include "host/console/display_width.h"

#include <gtest/gtest.h>

namespace renumbra {
namespace {

TEST(DisplayWidth, ANameIsShownWholeOrInItsColumnsWhateverItsBytes) {
  static const struct {
    const char* name;
    Bytes text;
    Bytes in_columns;  // on the console, always 8 columns
    Bytes escaped;     // on standard error
  } cases[] = {
      {"plain", "USERS", "USERS   ", "USERS"},
      {"exactly 8", "AAAAAAAA", "AAAAAAAA", "AAAAAAAA"},
      {"longer", "LONGERNAME", "LONGERNA", "LONGERNAME"},
      {"empty", "", "        ", ""},
      {"two-byte letters", "\xC3\x84\xC3\x96\xC3\x9C", "\xC3\x84\xC3\x96\xC3\x9C     ",
       "\xC3\x84\xC3\x96\xC3\x9C"},
      {"a continuation byte in the C1 range", "\xC4\x80", "\xC4\x80       ", "\xC4\x80"},
      {"wide letters count twice", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC    ",
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"a wide letter that would pass column 8 is left out", "ABCDEFG\xE6\x97\xA5", "ABCDEFG ",
       "ABCDEFG\xE6\x97\xA5"},
      {"a combining mark takes no column", "e\xCC\x81TE", "e\xCC\x81TE     ", "e\xCC\x81TE"},
      {"a four-byte wide letter", "\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80X     ",
       "\xF0\x9F\x98\x80X"},
      {"a lone continuation byte", "A\x84Z", "A?Z     ", "A\\x84Z"},
      {"a lone 0x9B, a control sequence to some terminals", "\x9B", "?       ", "\\x9B"},
      {"a Latin-1 byte", "\xE9T\xE9", "?T?     ", "\\xE9T\\xE9"},
      {"a lead byte without its continuation", "AB\xC3", "AB?     ", "AB\\xC3"},
      {"a cut three-byte sequence", "\xE6\x97Z", "??Z     ", "\\xE6\\x97Z"},
      {"an overlong form", "\xC0\xAF\xE0\x80\xAF", "?????   ", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "???     ", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????    ", "\\xF4\\x90\\x80\\x80"},
      {"C0 and C1 controls and DEL", "\x1B[2J\xC2\x85\x9B\x7F", "?[2J??? ",
       "\\x1B[2J\\xC2\\x85\\x9B\\x7F"},
      {"a NUL", Bytes("A\0B", 3), "A?B     ", "A\\x00B"},
      {"a direction override",
       "A\xE2\x80\xAE"
       "B",
       "A?B     ", "A\\xE2\\x80\\xAEB"},
  };
  // Without a column count the text is neither padded nor cut. Bytes that form no valid character
  // are marked one by one, so the cut sequence E6 97 gives two question marks. A valid character
  // that must not be shown, such as C2 85, gives one question mark but two hex escapes.
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name(c.text, Notation::kQuestionMark, 8), c.in_columns) << c.name;
    EXPECT_EQ(shown_name(c.text, Notation::kHexEscape), c.escaped) << c.name;
  }
}

TEST(DisplayWidth, AnEscapeThatWouldPassTheLastColumnIsLeftOutWhole) {
  // AB and one escape take 2 + 4 = 6 columns; a second escape would reach 10, so two blanks fill
  // the row of 8.
  EXPECT_EQ(shown_name("AB\x9B\x9B", Notation::kHexEscape, 8), "AB\\x9B  ");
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
  // The width is 0 for marks that join the character before them, 2 for wide letters and 1
  // otherwise; U+FF21 and U+FF61 show that neighbouring forms can differ.
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.character), c.width)
        << std::hex << static_cast<unsigned>(c.character);
  }
}

}  // namespace
}  // namespace renumbra
