#pragma once

#include "host/failure.h"
#include "host/host.h"
#include "run/run_state.h"

namespace renumbra {

// Entered for every failure of the run. While the context marker reads "Finding File" the
// failure is the presence probe's open: the trap records the file as absent, empties the marker
// and returns, so the probe carries on. Every other failure is raised again, to end the run at
// the entry point with the error line.
void error_trap(RunState& state, const Failure& failure);

// "Error ", the error number, " at Address ", the error address, each number in the console
// number format, and a line end; shown even when a break is waiting.
void print_error_line(Host& host, const Failure& failure);

}  // namespace renumbra
