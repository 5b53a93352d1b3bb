#pragma once

#include "base/bytes.h"

namespace renumbra {

// The number a reply line reads as, rounded to the nearest integer with halves going to the
// even one. A reply that holds no number reads as 0. Decimal numbers may have a sign, a decimal
// point and an exponent (E or D); &H, &O, &Q and &B (and a bare &, for octal) give a 16-bit
// pattern taken as signed. The result is exact; it is not yet checked against a node number's
// range, and a value beyond any long is given as a long just past the range of a node number.
long rounded_reply_value(const Bytes& reply);

}  // namespace renumbra
