#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace renumbra {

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
  Bytes record;  // the chunk read last, then renumbered before it is written
};

inline constexpr const char* kFindingFile = "Finding File";

}  // namespace renumbra
