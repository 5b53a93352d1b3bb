#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace renumbra::testing {

// A 181-byte data record: gate at bytes 5-8, node fields at bytes 41-42 and 43-44, and every
// other byte drawn from `fill` so that a shifted or mangled byte shows.
Bytes data_record(std::int32_t gate, std::int16_t node_a, std::int16_t node_b, char fill = 'a');

// A path record of 320 bytes (or `length`) whose data directory field (offset 280, 40 bytes)
// starts with `field`, the rest of the field NUL.
Bytes path_record(const Bytes& field, std::size_t length = 320);

}  // namespace renumbra::testing
