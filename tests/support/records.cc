#include "support/records.h"

namespace renumbra::testing {

namespace {

std::int16_t get16(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[offset]) |
                                   static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

void put16(Bytes& bytes, std::size_t offset, std::int16_t value) {
  auto bits = static_cast<std::uint16_t>(value);
  bytes[offset] = static_cast<char>(bits & 0xff);
  bytes[offset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

Bytes data_record(std::int32_t gate, std::int16_t node_a, std::int16_t node_b, char fill) {
  Bytes record(181, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(fill + i % 20);
  auto bits = static_cast<std::uint32_t>(gate);
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  put16(record, 40, node_a);
  put16(record, 42, node_b);
  return record;
}

std::string described_records(const Bytes& file) {
  std::string shown = std::to_string(file.size()) + " bytes:";
  for (std::size_t at = 0; at < file.size(); at += 181) {
    Bytes record = file.substr(at, 181);
    if (record.size() < 181) {
      shown += " [" + std::to_string(record.size()) + " bytes]";
      continue;
    }
    std::uint32_t gate = 0;
    for (int i = 3; i >= 0; --i) gate = gate << 8 | static_cast<unsigned char>(record[4 + i]);
    shown += " [" + std::to_string(gate) + " " + std::to_string(get16(record, 40)) + " " +
             std::to_string(get16(record, 42)) + " " + record.substr(0, 1) + "]";
  }
  return shown;
}

Bytes path_record(const Bytes& field, std::size_t length) {
  Bytes record(280, '#');
  record += field.substr(0, 40);
  record.resize(320, '\0');
  record.resize(length, '\0');
  return record;
}

}  // namespace renumbra::testing
