#pragma once

#include <cstddef>

#include "base/bytes.h"

namespace renumbra {

// The columns a character takes on a terminal: 2 for the East Asian wide and fullwidth ones, 0
// for combining marks and joiners, 1 for the rest. Our own table of the ranges that matter,
// rather than the C library's wcwidth: that one answers only under a UTF-8 locale, which the
// program neither sets nor may assume, and its answers change with the library's version.
int display_width(char32_t character);

// `text` made to take exactly `columns` terminal columns: each valid UTF-8 character as itself,
// padded with blanks by its display width; every byte that is not part of one, and every
// character a terminal would act on (controls, line separators, direction overrides), as ?.
// A character that would pass the last column is left out, with all that follows.
Bytes fit_to_columns(const Bytes& text, std::size_t columns);

}  // namespace renumbra
