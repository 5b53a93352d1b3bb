#pragma once

#include "base/run_state.h"
#include "host/host.h"

namespace renumbra {

inline constexpr const char* kRefusalLine =
    "*** This program must be run from your main ZOLV directory ***";

// Records the working directory as main_directory when database.cfg is present there, locked
// first against a second run (75 when another run holds it); else shows the refusal line and
// raises RunRefused.
void check_main_directory(RunState& state, Host& host);

// Goes back to main_directory, reads the first 320 bytes of syspaths.cfg (only reading it) and
// takes data_directory from the 40-byte field at offset 280, less one trailing backslash.
void read_system_paths(RunState& state, Host& host);

// The data directory field of a path record, as far as the record holds it.
Bytes data_directory_field(const Bytes& record);

}  // namespace renumbra
