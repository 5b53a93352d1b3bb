#pragma once

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/host.h"

namespace renumbra {

// Puts every original kept in the backup folder (a host path) back over the data file of the
// same name in the current directory, the data directory, with the same durable replacement as
// a run: each is copied into its companion, which takes the original's attributes and is then
// synced and renamed over the data file. The folder stays as it is. Raises 75 before anything
// changes when the folder is not a backup folder of this data directory or another program
// holds a data file open or locked, and 75 at the end for a data file that another program
// changed meanwhile (it is left as that program made it).
void restore_originals(RunState& state, Host& host, const Bytes& folder);

}  // namespace renumbra
