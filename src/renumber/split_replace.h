#pragma once

#include "base/bytes.h"
#include "base/failure.h"

namespace renumbra {

// Splitting and replacing with a to z matched as A to Z. An empty text holds no occurrence, not
// even of an empty search text; a non-empty text holds an empty search text at its start.

// The text before the first occurrence of `search`, or the whole text when there is none.
Bytes text_before_match(const Bytes& text, const Bytes& search);
// The text after the first occurrence of `search`, or the whole text when there is none.
Bytes text_after_match(const Bytes& text, const Bytes& search);

// Replaces the first occurrence again and again, searching from the start each time, until none
// is left. REQUIRES: `search` is not empty and `replacement` holds no occurrence of it; such a
// call raises 5 at `at`. A text that would pass 32767 bytes raises 15 at `at`.
Bytes replace_all(const Bytes& text, const Bytes& search, const Bytes& replacement,
                  ErrorAddress at);

}  // namespace renumbra
