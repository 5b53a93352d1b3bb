#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/failure.h"

namespace renumbra {

// Integer fields of a record, named by the 1-based position of their first byte and stored
// least significant byte first in two's complement.
//
// Raise 5 at `at` when the position is below 1 or the record holds fewer than the field's bytes
// from the position on.
std::int16_t field_int16(ConstByteView record, int position, ErrorAddress at);
std::int32_t field_int32(ConstByteView record, int position, ErrorAddress at);

// Stores a 16-bit field at a 1-based position. REQUIRES: the record holds both bytes.
void put_int16(ByteView record, int position, std::int16_t value);

}  // namespace renumbra
