/*
 * Pins down how 16-bit and 32-bit numbers lie in a record's bytes. Positions count from 1, and a
 * field that does not fit wholly inside the record raises error 5 with the address the caller
 * passed.
 */
#include "renumber/record_fields.h"

#include <gtest/gtest.h>

#include "support/failure_of.h"

namespace renumbra {
namespace {

using testing::failure_of;
using testing::kAnyAddress;

TEST(RecordFields, DecodesLittleEndianTwosComplement) {
  static const struct {
    const char* name;
    Bytes bytes;
    long int16;  // value of the first two bytes
  } cases[] = {
      {"1234h", Bytes("\x34\x12", 2), 4660},
      {"minus one", Bytes("\xff\xff", 2), -1},
      {"lowest", Bytes("\x00\x80", 2), -32768},
      {"highest", Bytes("\xff\x7f", 2), 32767},
  };
  // 34 12 is 52 + 18 * 256 = 4660; 00 80 is 32768, less 65536 for the sign, so -32768.
  for (const auto& c : cases) {
    EXPECT_EQ(field_int16(c.bytes, 1, kAnyAddress), c.int16) << c.name;
  }
  // The length is given because these bytes include zeros, at which a plain literal would be cut
  // short.
  EXPECT_EQ(field_int32(Bytes("\x01\x00\x00\x00", 4), 1, kAnyAddress), 1);
  EXPECT_EQ(field_int32(Bytes("\xff\xff\xff\xff", 4), 1, kAnyAddress), -1);
  EXPECT_EQ(field_int32(Bytes("\x00\x00\x00\x80", 4), 1, kAnyAddress), -2147483647 - 1);
}

TEST(RecordFields, ReadsOnlyTheFieldAtItsPosition) {
  Bytes record = "\xaa\xbb\x2c\x01\xcc";
  // The third and fourth bytes, 2C 01, are 44 + 256 = 300.
  EXPECT_EQ(field_int16(record, 3, kAnyAddress), 300);
  // A record that ends exactly with the field.
  EXPECT_EQ(field_int16(record.substr(0, 4), 3, kAnyAddress), 300);
  EXPECT_EQ(field_int32(Bytes("zzzz\x01\x00\x00\x00", 8), 5, kAnyAddress), 1);
}

TEST(RecordFields, ShortRecordOrBadPositionRaisesFive) {
  static const struct {
    const char* name;
    std::size_t length;
    int position;
    int width;
  } cases[] = {
      {"one byte short of a 2-byte field", 40, 40, 2},
      {"empty record", 0, 1, 2},
      {"position past the end", 10, 20, 2},
      {"position zero", 10, 0, 2},
      {"one byte short of a 4-byte field", 7, 5, 4},
      {"negative position", 10, -1, 4},
  };
  // A field needs position + width - 1 bytes: at position 40 a 2-byte field needs 41, so 40 fail;
  // at position 5 a 4-byte field needs 8, so 7 fail.
  for (const auto& c : cases) {
    Bytes record(c.length, 'x');
    auto decode = [&] {
      if (c.width == 2) {
        field_int16(record, c.position, ErrorAddress{77});
      } else {
        field_int32(record, c.position, ErrorAddress{77});
      }
    };
    EXPECT_EQ(failure_of(decode), (testing::Raised{5, 77})) << c.name;
  }
}

TEST(RecordFields, PutInt16StoresLeastSignificantFirst) {
  Bytes record(4, '\0');
  put_int16(record, 2, 400);
  // 400 is 190h, stored as 90 01 in bytes 2 and 3; the bytes on either side stay zero.
  EXPECT_EQ(record, Bytes("\x00\x90\x01\x00", 4));
  put_int16(record, 1, -1);
  EXPECT_EQ(record.substr(0, 2), "\xff\xff");
}

}  // namespace
}  // namespace renumbra
