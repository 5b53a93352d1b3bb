#pragma once

#include "host/host.h"
#include "run/run_state.h"

namespace renumbra {

// Renumbers the data file that listing_line names: shows its base name on row 15, copies it
// record by record into NAME.NEW with the node fields that hold current_node replaced by
// future_node, and puts the companion in the data file's place in one atomic rename, after it
// has been synced and given the data file's attributes. At every moment the data file exists
// whole, old or new. A listed name with no data file is skipped.
void rewrite_data_file(RunState& state, Host& host);

// Decodes the node fields and the gate of state.record and renumbers the node fields in place:
// the record is then the chunk to write. A record shorter than 44 bytes raises 5 at the field
// that cannot be read, before anything is changed.
void renumber_record(RunState& state);

}  // namespace renumbra
