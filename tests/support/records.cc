/*
 * Builds test records as byte strings, storing integers low byte first whatever the host's own
 * order.
 */
#include "support/records.h"

namespace renumbra::testing {

namespace {

void put16(Bytes& bytes, std::size_t offset, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  bytes[offset] = static_cast<char>(bits & 0xff);
  bytes[offset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

Bytes data_record(std::int32_t gate, std::int16_t node_a, std::int16_t node_b, char fill) {
  Bytes record(181, '\0');
  // From 'a' this runs a to t and starts again at offset 20.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(fill + i % 20);
  auto bits = static_cast<std::uint32_t>(gate);
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  put16(record, 40, node_a);
  put16(record, 42, node_b);
  return record;
}

Bytes path_record(const Bytes& field, std::size_t length) {
  Bytes record(280, '#');
  // A longer field is cut to 40 bytes; a shorter one is filled up by the resize to 320.
  record += field.substr(0, 40);
  record.resize(320, '\0');
  record.resize(length, '\0');
  return record;
}

}  // namespace renumbra::testing
