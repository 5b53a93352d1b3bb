#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/run_state.h"
#include "host/files/files.h"
#include "host/files/prepared_replacement.h"
#include "host/host.h"
#include "host/names/drives.h"

namespace renumbra {

// What became of one data file.
enum class RewriteOutcome {
  kReplaced,          // renumbered: its companion waits to take its place
  kUnchanged,         // no field changed, or a dry run: the file is left as it was
  kMissing,           // listed, but no longer there
  kChangedWhileRead,  // another program changed it while it was read: to be done again
};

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

// A data file base_name.DAT and its companion base_name.NEW, each resolved once on the drive
// table, in one directory.
struct RewriteNames {
  Bytes data;
  Bytes companion;
  Location data_where;
  Location companion_where;
};
// Resolves them; none when the directory's listing holds no such data file.
std::optional<RewriteNames> locate_rewrite(DriveTable& drives, const Bytes& base_name);

// What a rewrite does to every data file of a run.
struct RewriteRule {
  std::int16_t current = 0;
  std::int16_t future = 0;
  bool writes = true;            // false in a dry run: no companion is made
  bool keeps_originals = false;  // the digests of each file and its companion are needed
};
RewriteRule rewrite_rule(const RunState& state, Host& host);

// What the rewrite of one data file came to, before its replacement is added.
struct PreparedRewrite {
  RewriteOutcome outcome = RewriteOutcome::kUnchanged;
  std::uint64_t records = 0;
  std::uint64_t fields_changed = 0;
  std::optional<PreparedReplacement> replacement;  // with kReplaced
  ContentDigests digests;
};

// Makes room on the disk for a companion of `length` bytes, or raises.
using CompanionRoom = std::function<void(const Location& companion, std::uint64_t length)>;

// The part of rewrite_named_data_file that needs neither the console, the run's state nor the
// replacement batch, so that a helper with a file table of its own can do it ahead: opens the
// data file on `files`, copies it into its companion and closes both, the companion prepared
// to replace it. A file that another program cut short or grew while it was read gives
// kChangedWhileRead. A failure names the data file, with the companion removed; what `room`
// raises ends it the same way, also when it is no Failure.
PreparedRewrite prepare_rewrite(const RewriteRule& rule, FileTable& files,
                                const RewriteNames& names, const CompanionRoom& room);

// Notes a prepared rewrite for the report and hands its replacement to the replacement batch.
RewriteOutcome complete_rewrite(RunState& state, Host& host, const RewriteNames& names,
                                PreparedRewrite prepared);

// Shows base_name on row 15, the data file the run is at.
void show_progress(Host& host, const Bytes& base_name);

// The base name a listing line gives (columns 1 to 8, blanks removed).
Bytes listed_base_name(const Bytes& listing_line);

// The record with its node fields renumbered: the first (bytes 41-42) when it holds `current`,
// the second (bytes 43-44) when it holds `current` and the gate (bytes 5-8, signed) is above 0.
// Every other byte stays. A record shorter than 44 bytes raises 5 at the field that cannot be
// read (760 or 780).
Bytes renumber_record(Bytes record, std::int16_t current, std::int16_t future);

}  // namespace renumbra
