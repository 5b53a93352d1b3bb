/*
 * Decides by the context marker alone whether a failure becomes an answer or travels on.
 */
#include "base/error_trap.h"

namespace renumbra {

void error_trap(RunState& state, const Failure& failure) {
  if (state.context_marker == kFindingFile) {
    state.presence_flag = "N";
    state.context_marker.clear();
    return;
  }
  throw failure;
}

}  // namespace renumbra
