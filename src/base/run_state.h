#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"

namespace renumbra {

// What a run did to one data file, or in a dry run would have done.
struct FileTally {
  Bytes name;  // as the data directory spells it
  std::uint64_t records = 0;
  std::uint64_t fields_changed = 0;
};

// What a run did to the data files, for the report.
struct RunTally {
  std::vector<FileTally> files;  // kept only when a report is asked for
};

// What the steps of a run hand to each other. Text values start empty, numbers at 0.
struct RunState {
  std::int16_t current_node = 0;  // the node number to be replaced
  std::int16_t future_node = 0;   // its replacement
  Bytes context_marker;           // "Finding File" while the presence probe's open runs
  Bytes presence_flag;            // "Y" or "N", the presence probe's answer
  Bytes main_directory;
  Bytes system_paths_record;
  Bytes data_directory;
  Bytes listing_line;  // the listing line read last
  // The data file being rewritten.
  Bytes base_name;

  // How the run treats the data directory, as the command line asks.
  bool dry_run = false;          // read and count only: no companion, no replacement
  bool keep_originals = false;   // each original kept in the backup folder before it is replaced
  bool tally_each_file = false;  // a report line for every data file
  bool renumbering = false;      // the data files are being rewritten
  bool work_done = false;        // every data file is done; only the closing words are left
  RunTally tally;
  Bytes backup_folder;  // its name in the data directory, once an original is kept there
};

inline constexpr const char* kFindingFile = "Finding File";

}  // namespace renumbra
