#pragma once

#include "base/run_state.h"
#include "host/host.h"
#include "replace/replacement_session.h"

namespace renumbra {

// How a run ended, as the exit status tells it.
enum ExitStatus : int {
  kExitDone = 0,
  kExitFailure = 1,    // the error line was shown
  kExitRefused = 2,    // not started in the main directory, or a bad argument or drive setting
  kExitStopped = 130,  // a break request, or the replies ran out
};

// Runs the whole job once, in its fixed order of steps, and ends the run: a failure shows the
// error line (and its explanation on standard error), every open file is closed, and the
// directories of replaced files are synced however the run ends.
ExitStatus run_main_sequence(RunState& state, Host& host);

// Puts the originals kept in the backup folder (a host path) back over their data files, asking
// nothing, and ends the same way. `later` says whether changes made since the run that kept
// them may be thrown away.
ExitStatus run_restore_sequence(RunState& state, Host& host, const Bytes& folder,
                                LaterChanges later);

}  // namespace renumbra
