#pragma once

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/host.h"
#include "replace/replacement_session.h"

namespace renumbra {

// Puts every original kept in the backup folder (a host path, or a name in the data directory)
// back over the data file of the same name in the current directory, the data directory, with
// the same durable replacement as a run: each is copied into its companion, which takes the
// original's attributes, mode and modification time and is then synced and renamed over the
// data file. A data file that is the original again is left as it is, so that a restore run
// again finishes one that was interrupted. Raises 75 before anything changes when the folder
// is not a backup folder of this data directory, does not match its manifest, a data file is
// missing or changed since the run (unless `later` discards those changes), or another program
// holds a data file open or locked; and 75 at the end for a data file that another program
// changed meanwhile (it is left as that program made it). The folder itself stays.
void restore_originals(RunState& state, Host& host, const Bytes& folder, LaterChanges later);

}  // namespace renumbra
