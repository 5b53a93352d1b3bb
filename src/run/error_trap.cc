/*
 * Decides by the context marker whether a failure is answered in the run state or thrown on.
 */
#include "run/error_trap.h"

namespace renumbra {

void error_trap(RunState& state, const Failure& failure) {
  if (state.context_marker == kFindingFile) {
    state.presence_flag = "N";
    // Left in place, the marker would make the next failure pass for the probe's too.
    state.context_marker.clear();
    return;
  }
  throw failure;
}

void print_error_line(Host& host, const Failure& failure) {
  host.keep_output_through_break();
  host.print_text("Error ");
  host.print_number(failure.error_number());
  host.print_text(" at Address ");
  host.print_number(static_cast<long>(failure.error_address()));
  host.print_line_end();
}

}  // namespace renumbra
