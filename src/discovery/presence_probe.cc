#include "discovery/presence_probe.h"

#include "run/error_address.h"
#include "run/error_trap.h"

namespace renumbra {

namespace {

constexpr int kProbeFile = 9;

}  // namespace

Bytes probe_file(RunState& state, Host& host, const Bytes& name) {
  state.context_marker = kFindingFile;
  state.presence_flag = "Y";
  try {
    host.open_input(kProbeOpen, kProbeFile, name);
  } catch (const Failure& failure) {
    error_trap(state, failure);
  }
  host.close_file(kProbeClose, kProbeFile);
  state.context_marker.clear();
  return state.presence_flag;
}

}  // namespace renumbra
