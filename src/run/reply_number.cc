/*
 * Reads a typed reply as a whole number, using integers throughout so that a half is recognised
 * exactly. After leading spaces, a reply that starts with & is read as digits in a base; any other
 * is gathered into a mantissa and a power of ten, which rounded brings together. Reading stops at
 * the first character that does not fit, and the digits before it still count: "12abc" gives 12.
 */
#include "run/reply_number.h"

#include <cstdint>
#include <string>

namespace renumbra {

namespace {

// Eighteen digits keep the mantissa below 10^18, well inside 64 bits.
constexpr int kMaxMantissaDigits = 18;
constexpr int kMaxExponentDigitsValue = 324;
constexpr int kMaxScale = 306;
// Any value this large is out of a node number's range; larger ones are given as this.
constexpr long kBeyondRange = 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no digit in this base, which ends the number: "&18" is octal
// and gives 1.
int digit_value(char c, int base) {
  int value = -1;
  char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (upper >= '0' && upper <= '9') value = upper - '0';
  if (upper >= 'A' && upper <= 'F') value = upper - 'A' + 10;
  return value < base ? value : -1;
}

long based_value(const Bytes& reply, std::size_t i) {
  int base = 8;
  if (i < reply.size()) {
    char selector = reply[i];
    if (selector == 'H' || selector == 'h') base = 16;
    if (selector == 'O' || selector == 'o' || selector == 'Q' || selector == 'q') base = 8;
    if (selector == 'B' || selector == 'b') base = 2;
    // Only a base letter is stepped over; after a bare & this character is already the first
    // digit.
    if (std::string("HhOoQqBb").find(selector) != std::string::npos) ++i;
  }
  std::uint32_t value = 0;
  bool any = false;
  for (; i < reply.size() && digit_value(reply[i], base) >= 0; ++i) {
    value = value * static_cast<std::uint32_t>(base) +
            static_cast<std::uint32_t>(digit_value(reply[i], base));
    any = true;
    // Tested after each digit, so the value is at most 0xffff before the next multiplication and
    // cannot overflow 32 bits.
    if (value > 0xffff) return 0;
  }
  if (!any) return 0;
  // The upper half of the patterns comes out negative: &HFFFF gives -1 and &H8000 gives -32768.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// Rounds mantissa x 10^scale to the nearest integer, halves to even.
long rounded(std::uint64_t mantissa, int scale, bool negative) {
  // Without this, "0E50" would count as too large in the digit test below.
  if (mantissa == 0) return 0;
  std::uint64_t magnitude = 0;
  if (scale >= 0) {
    int digits = 0;
    for (std::uint64_t m = mantissa; m > 0; m /= 10) ++digits;
    // Eight or more digits mean at least 10^7. Leaving here also keeps the multiplication below
    // from overflowing.
    if (digits + scale > 7) return negative ? -kBeyondRange : kBeyondRange;
    magnitude = mantissa;
    for (int i = 0; i < scale; ++i) magnitude *= 10;
  } else {
    // At most 18 digits: below 10^18, so a divisor of 10^19 or more leaves less than a half.
    if (-scale > kMaxMantissaDigits) return 0;
    std::uint64_t divisor = 1;
    for (int i = 0; i < -scale; ++i) divisor *= 10;
    magnitude = mantissa / divisor;
    std::uint64_t remainder = mantissa % divisor;
    std::uint64_t half = divisor / 2;
    // 2.5 arrives as mantissa 25 and scale -1: the quotient is 2, the remainder 5 equals the half,
    // and 2 is even, so it stays 2. 3.5 goes up to 4.
    if (remainder > half || (remainder == half && (magnitude & 1) == 1)) ++magnitude;
  }
  if (magnitude > static_cast<std::uint64_t>(kBeyondRange)) magnitude = kBeyondRange;
  long value = static_cast<long>(magnitude);
  return negative ? -value : value;
}

long decimal_value(const Bytes& reply, std::size_t i) {
  bool negative = false;
  if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) negative = reply[i++] == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  bool seen_point = false;
  for (; i < reply.size(); ++i) {
    char c = reply[i];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    if (++digits > kMaxMantissaDigits) return 0;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    if (seen_point) ++fraction_digits;
  }
  if (digits == 0) return 0;
  int exponent = 0;
  if (i < reply.size() && std::string("EeDd").find(reply[i]) != std::string::npos) {
    ++i;
    bool exponent_negative = false;
    if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) {
      exponent_negative = reply[i++] == '-';
    }
    bool any = false;
    for (; i < reply.size() && is_digit(reply[i]); ++i) {
      any = true;
      exponent = exponent * 10 + (reply[i] - '0');
      // Tested at each digit, so a long row of digits cannot overflow the int.
      if (exponent > kMaxExponentDigitsValue) return 0;
    }
    // An exponent letter without digits voids the whole reply: "12E" gives 0.
    if (!any) return 0;
    if (exponent_negative) exponent = -exponent;
  }
  // "12.5E1" has mantissa 125, exponent 1 and one fraction digit, so the scale is 0 and the result
  // 125.
  int scale = exponent - fraction_digits;
  if (scale < -kMaxScale || scale > kMaxScale) return 0;
  return rounded(mantissa, scale, negative);
}

}  // namespace

long rounded_reply_value(const Bytes& reply) {
  std::size_t i = 0;
  while (i < reply.size() && reply[i] == ' ') ++i;
  if (i < reply.size() && reply[i] == '&') return based_value(reply, i + 1);
  return decimal_value(reply, i);
}

}  // namespace renumbra
