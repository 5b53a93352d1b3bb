/*
 * Works on data files held in memory as a row of 181-byte records, reading and writing the
 * little-endian fields through small helpers. One function applies the renumbering, one describes
 * records as text and one makes random input, all using the same offsets, so a change of layout
 * must reach each of them.
 */
#include "support/reference.h"

namespace renumbra::testing {

namespace {

std::int16_t get16(const Bytes& b, std::size_t at) {
  // The unsigned casts stop a byte of 0x80 or more from sign-extending over the other half; 0x2c
  // 0x01 gives 300.
  return static_cast<std::int16_t>(static_cast<unsigned char>(b[at]) |
                                   (static_cast<unsigned char>(b[at + 1]) << 8));
}

void set16(Bytes& b, std::size_t at, std::int16_t v) {
  b[at] = static_cast<char>(static_cast<std::uint16_t>(v) & 0xff);
  b[at + 1] = static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
}

// The signed gate at bytes 5-8 of the record that starts at `start`.
std::int32_t gate_at(const Bytes& b, std::size_t start) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<unsigned char>(b[start + 4])) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(b[start + 5])) << 8 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(b[start + 6])) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(b[start + 7])) << 24);
}

}  // namespace

Bytes renumbered(const Bytes& file, std::int16_t current, std::int16_t future) {
  Bytes out = file;
  // A tail of 44 bytes still holds both node fields: in a 225-byte file the piece at 181 is
  // handled, in a 224-byte file it is left alone.
  for (std::size_t start = 0; start + 44 <= out.size(); start += 181) {
    std::int32_t gate = gate_at(out, start);
    if (get16(out, start + 40) == current) set16(out, start + 40, future);
    if (gate > 0 && get16(out, start + 42) == current) set16(out, start + 42, future);
  }
  return out;
}

std::string described_records(const Bytes& file) {
  std::string shown = std::to_string(file.size()) + " bytes:";
  for (std::size_t start = 0; start < file.size(); start += 181) {
    if (file.size() - start < 181) {
      shown += " [" + std::to_string(file.size() - start) + " bytes]";
      continue;
    }
    shown += " [" + std::to_string(gate_at(file, start)) + " " +
             std::to_string(get16(file, start + 40)) + " " +
             std::to_string(get16(file, start + 42)) + " " + file.substr(start, 1) + "]";
  }
  return shown;
}

Bytes random_data_file(std::mt19937& random, std::size_t records, std::int16_t current) {
  Bytes file(records * 181, '\0');
  // Random bytes everywhere first, so fields not set below hold arbitrary values.
  for (char& c : file) c = static_cast<char>(random() & 0xff);
  for (std::size_t r = 0; r < records; ++r) {
    std::size_t start = r * 181;
    std::int32_t gates[] = {1, 0, -1, 1000};
    std::int32_t gate = gates[random() % 4];
    // Low byte first: 1000 is stored as e8 03 00 00, and -1 as four ff bytes.
    for (int i = 0; i < 4; ++i) file[start + 4 + i] = static_cast<char>((gate >> (8 * i)) & 0xff);
    if (random() % 2) set16(file, start + 40, current);
    if (random() % 2) set16(file, start + 42, current);
  }
  return file;
}

}  // namespace renumbra::testing
