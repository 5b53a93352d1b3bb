#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/host.h"

namespace renumbra {

// Renumbers the data file that listing_line names: shows its base name on row 15, copies it
// record by record into NAME.NEW with the node fields that hold current_node replaced by
// future_node, and puts the companion in the data file's place in one atomic rename, after it
// has been synced and given the data file's attributes. At every moment the data file exists
// whole, old or new. A listed name with no data file is skipped.
void rewrite_data_file(RunState& state, Host& host);

// The record with its node fields renumbered: the first (bytes 41-42) when it holds `current`,
// the second (bytes 43-44) when it holds `current` and the gate (bytes 5-8, signed) is above 0.
// Every other byte stays. A record shorter than 44 bytes raises 5 at the field that cannot be
// read (760 or 780).
Bytes renumber_record(Bytes record, std::int16_t current, std::int16_t future);

}  // namespace renumbra
