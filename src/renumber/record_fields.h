#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/failure.h"

namespace renumbra {

// Raises 5 at `at`: the record holds no field of `width` bytes at `position`.
[[noreturn]] void raise_field_outside(std::size_t record_size, int position, int width,
                                      ErrorAddress at);

// The `width` bytes from the 1-based `position` on, least significant first. Inline, as every
// record of every data file reads three fields.
inline std::uint32_t little_endian(ConstByteView record, int position, int width, ErrorAddress at) {
  if (position < 1 || record.size() < static_cast<std::size_t>(position - 1 + width)) [[unlikely]] {
    raise_field_outside(record.size(), position, width, at);
  }
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(record[position - 1 + i]);
  }
  return value;
}

// Integer fields of a record, named by the 1-based position of their first byte and stored
// least significant byte first in two's complement.
//
// Raise 5 at `at` when the position is below 1 or the record holds fewer than the field's bytes
// from the position on.
inline std::int16_t field_int16(ConstByteView record, int position, ErrorAddress at) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(little_endian(record, position, 2, at)));
}

inline std::int32_t field_int32(ConstByteView record, int position, ErrorAddress at) {
  return static_cast<std::int32_t>(little_endian(record, position, 4, at));
}

// Stores a 16-bit field at a 1-based position. REQUIRES: the record holds both bytes.
inline void put_int16(ByteView record, int position, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  record[position - 1] = static_cast<char>(bits & 0xff);
  record[position] = static_cast<char>(bits >> 8);
}

}  // namespace renumbra
