#include "renumber/record_fields.h"

#include <string>

namespace renumbra {

namespace {

std::uint32_t little_endian(ConstByteView record, int position, int width, ErrorAddress at) {
  if (position < 1 || record.size() < static_cast<std::size_t>(position - 1 + width)) {
    throw Failure(kArgumentNotAccepted, at,
                  "a record of " + std::to_string(record.size()) + " bytes holds no " +
                      std::to_string(width) + "-byte field at position " +
                      std::to_string(position));
  }
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(record[position - 1 + i]);
  }
  return value;
}

}  // namespace

std::int16_t field_int16(ConstByteView record, int position, ErrorAddress at) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(little_endian(record, position, 2, at)));
}

std::int32_t field_int32(ConstByteView record, int position, ErrorAddress at) {
  return static_cast<std::int32_t>(little_endian(record, position, 4, at));
}

void put_int16(ByteView record, int position, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  record[position - 1] = static_cast<char>(bits & 0xff);
  record[position] = static_cast<char>(bits >> 8);
}

}  // namespace renumbra
