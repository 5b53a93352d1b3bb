#pragma once

#include "base/failure.h"
#include "base/run_state.h"

namespace renumbra {

// Entered for every failure of the run. While the context marker reads "Finding File" the
// failure is the presence probe's open: the trap records the file as absent, empties the marker
// and returns, so the probe carries on. Every other failure is raised again, to end the run at
// the entry point with the error line.
void error_trap(RunState& state, const Failure& failure);

}  // namespace renumbra
