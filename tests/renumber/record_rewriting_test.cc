/*
 * Tests renumber_record, which takes a record's bytes with the current and future numbers and
 * returns the renumbered bytes. The expected records are built by the same data_record helper, so
 * a change to any other byte also fails.
 */
#include "renumber/record_rewriting.h"

#include <gtest/gtest.h>

#include "support/failure_of.h"
#include "support/records.h"

namespace renumbra {
namespace {

using testing::data_record;
using testing::failure_of;

TEST(RecordRewriting, RenumbersTheNodeFieldsTheGateAllows) {
  static const struct {
    const char* name;
    std::int32_t gate;
    std::int16_t a, b, current, future;
    std::int16_t a_after, b_after;
  } cases[] = {
      {"gate 1: both fields", 1, 300, 300, 300, 400, 400, 400},
      {"gate 0: the first field only", 0, 300, 300, 300, 400, 400, 300},
      {"gate -1: the first field only", -1, 300, 300, 300, 400, 400, 300},
      {"a large gate", 0x7fffffff, 300, 300, 300, 400, 400, 400},
      {"a gate whose low bytes are 0", 0x10000, 300, 300, 300, 400, 400, 400},
      {"only the first field matches", 1, 300, 512, 300, 400, 400, 512},
      {"only the second field matches", 1, 711, 300, 300, 400, 711, 400},
      {"neither field matches", 1, 711, 512, 300, 400, 711, 512},
      {"current equals future", 1, 300, 300, 300, 300, 300, 300},
      {"the lowest number", 1, -32768, -32768, -32768, 5, 5, 5},
      {"-1 matches FF FF", 1, -1, -1, -1, 0, 0, 0},
  };
  // The first field changes whenever it equals the current number; the second also needs a gate
  // above 0. The gate counts with all its 32 bits: 10000h has a zero low half and still lets the
  // second field change.
  for (const auto& c : cases) {
    Bytes after = renumber_record(data_record(c.gate, c.a, c.b), c.current, c.future);
    EXPECT_EQ(after, data_record(c.gate, c.a_after, c.b_after)) << c.name;
  }
}

TEST(RecordRewriting, AShortLastRecordIsRenumberedOrRefusedByItsLength) {
  Bytes full = data_record(1, 300, 300);
  // The second field ends at byte 44, so 44 bytes are enough. With 43 its read raises at 780, and
  // with 41 the first field's read already raises at 760. A failure returns no half-renumbered
  // record.
  EXPECT_EQ(renumber_record(full.substr(0, 44), 300, 400), data_record(1, 400, 400).substr(0, 44));
  EXPECT_EQ(failure_of([&] { renumber_record(full.substr(0, 43), 300, 400); }),
            (testing::Raised{5, 780}));
  EXPECT_EQ(failure_of([&] { renumber_record(full.substr(0, 41), 300, 400); }),
            (testing::Raised{5, 760}));
}

}  // namespace
}  // namespace renumbra
