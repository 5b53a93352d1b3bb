#pragma once

#include <string>
#include <vector>

#include "base/run_state.h"
#include "host/console/console.h"

namespace renumbra {

// The lines of the report: one for each data file (its name as on disk, in 12 columns as
// shown_name shows it, its records and the node fields changed, or "unchanged"), a total, and a
// line naming the current number when no field held it. A dry run says "would change". Each line
// fits 80 columns.
std::vector<std::string> report_lines(const RunState& state);

// Where the originals are kept: the backup folder's name inside the data directory.
std::string backup_line(const RunState& state);

// Shows the report from the cursor on, after the progress line.
void print_report(Console& console, const RunState& state);

}  // namespace renumbra
