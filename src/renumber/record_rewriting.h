#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/host.h"

namespace renumbra {

// What became of one data file.
enum class RewriteOutcome {
  kReplaced,          // renumbered: its companion waits to take its place
  kUnchanged,         // no field changed, or a dry run: the file is left as it was
  kMissing,           // listed, but no longer there
  kChangedWhileRead,  // another program changed it while it was read: to be done again
};

// Renumbers the data file that listing_line names: see rewrite_named_data_file.
RewriteOutcome rewrite_data_file(RunState& state, Host& host);

// Renumbers the data file base_name.DAT: shows its base name on row 15, copies it record by
// record into NAME.NEW with the node fields that hold current_node replaced by future_node,
// and hands the companion to the replacement batch, which puts it in the data file's place in
// one atomic rename after it has been synced and given the data file's attributes. At every
// moment the data file exists whole, old or new. A file in which no field changes is not
// replaced, and its companion is removed; so is a companion that could not be written whole.
// Before the companion is written, the disk must have room for it (61 otherwise). A dry run
// reads and counts the same way but writes no companion. With tally_each_file the file's
// records and changed fields are noted for the report.
RewriteOutcome rewrite_named_data_file(RunState& state, Host& host);

// The base name a listing line gives (columns 1 to 8, blanks removed).
Bytes listed_base_name(const Bytes& listing_line);

// The record with its node fields renumbered: the first (bytes 41-42) when it holds `current`,
// the second (bytes 43-44) when it holds `current` and the gate (bytes 5-8, signed) is above 0.
// Every other byte stays. A record shorter than 44 bytes raises 5 at the field that cannot be
// read (760 or 780).
Bytes renumber_record(Bytes record, std::int16_t current, std::int16_t future);

}  // namespace renumbra
