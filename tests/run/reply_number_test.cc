/*
 * Runs typed replies through rounded_reply_value and compares the result with a table. Text after
 * a readable number is ignored, and a reply with no readable number gives 0. Results outside a
 * signed 16-bit range are folded into one marker, so the table need not state their exact value.
 */
#include "run/reply_number.h"

#include <gtest/gtest.h>

namespace renumbra {
namespace {

constexpr long kOut = 99999;  // stands for "out of a node number's range"

// The range is checked after rounding: "32767.5" rounds to 32768 and is out, while "-32768.5"
// rounds to the even -32768 and is in.
long node_value(const Bytes& reply) {
  long value = rounded_reply_value(reply);
  return (value < -32768 || value > 32767) ? kOut : value;
}

TEST(ReplyNumber, ReadsEveryFormOfReply) {
  static const struct {
    Bytes reply;
    // Hex is taken as 16 bits with a sign, so &HFFFF is 65535 - 65536 = -1. "0.50000000000000001"
    // must give 1: a double would hold it as exactly 0.5, which rounds to 0.
    long expected;
  } cases[] = {
      // The operator's table of replies.
      {"", 0},
      {"441", 441},
      {"  441", 441},
      {"-7", -7},
      {"+7", 7},
      {"441abc", 441},
      {"441,5", 441},
      {"441 2", 441},
      {"abc", 0},
      {"4.41E2", 441},
      {"441e", 0},
      {"0.5", 0},
      {"1.5", 2},
      {"2.5", 2},
      {"32767", 32767},
      {"32767.5", kOut},
      {"32768", kOut},
      {"-32768.5", -32768},
      {"-32769", kOut},
      {"&H1B9", 441},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H10000", 0},
      {"&B101", 5},
      {"&17", 15},
      // More rounding: halves to even, both signs.
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"2.51", 3},
      {"2.4999", 2},
      {"-0.5", 0},
      {".5", 0},
      {"5.", 5},
      {"1.2.3", 1},
      {".", 0},
      {"-", 0},
      {"+-5", 0},
      // Exponents, D as well as E, either case.
      {"1E3", 1000},
      {"1d3", 1000},
      {"12E-1", 1},
      {"441E+0", 441},
      {"1e5", kOut},
      {"1E-400", 0},
      {"1E325", 0},
      {"1E324", 0},
      {"1E306", kOut},
      {"1E307", 0},
      {"1E0000003", 1000},
      {"4E", 0},
      {"4E+", 0},
      {"4 E2", 4},
      // Digit limits: 18 digits are read, 19 read as 0.
      {"000000000000000441", 441},
      {"0000000000000000441", 0},
      {"0.00000000000000005", 0},
      {"0.50000000000000001", 1},
      // Other bases.
      {"&h1b9", 441},
      {"&O17", 15},
      {"&Q17", 15},
      {"&o777", 511},
      {"&B", 0},
      {"&", 0},
      {"&9", 0},
      {"&HG", 0},
      {"&H7FFF", 32767},
      {"&HFFFFF", 0},
      {"&B1111111111111111", -1},
      {"  &H10", 16},
      {"-&H10", 0},
      {"&H 10", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(node_value(c.reply), c.expected) << "reply \"" << c.reply << "\"";
  }
}

}  // namespace
}  // namespace renumbra
