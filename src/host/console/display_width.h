#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/bytes.h"

namespace renumbra {

// The columns a character takes on a terminal: 2 for the East Asian wide and fullwidth ones, 0
// for combining marks and joiners, 1 for the rest. Our own table of the ranges that matter,
// rather than the C library's wcwidth: that one answers only under a UTF-8 locale, which the
// program neither sets nor may assume, and its answers change with the library's version.
int display_width(char32_t character);

// How a byte or a character that must not reach a terminal as it is is written instead.
enum class Notation : std::uint8_t {
  kQuestionMark,  // ? in one column, for each: the console's cells
  kHexEscape,     // \xNN for each of its bytes: lines on standard error
};

// The one way a name from the disk, or a text holding names, is shown: each valid UTF-8
// character as itself; every byte that is not part of one, and every character a terminal
// would act on (C0 and C1 controls, DEL, line separators, direction overrides), as `notation`
// says. `visit` gets the shown text piece by piece, each piece with the columns it takes.
void for_each_shown_piece(const Bytes& text, Notation notation,
                          const std::function<void(std::string_view, std::size_t)>& visit);

// The whole text as for_each_shown_piece shows it.
Bytes shown_name(const Bytes& text, Notation notation);
// The same in exactly `columns` columns, padded with blanks by display width: a piece that
// would pass the last column is left out, with all that follows.
Bytes shown_name(const Bytes& text, Notation notation, std::size_t columns);

}  // namespace renumbra
