/*
 * Turns the outcome of opening a file into an answer kept in the run state.
 */
#include "discovery/presence_probe.h"

#include "base/error_address.h"
#include "base/error_trap.h"
#include "host/files/files.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr FileNumber kProbeFile{9};

}  // namespace

Bytes probe_file(RunState& state, Host& host, const Bytes& name) {
  state.context_marker = kFindingFile;
  // Set before the open, because only the error trap changes it, to "N".
  state.presence_flag = "Y";
  try {
    host.files().open_input(kProbeOpen, kProbeFile, name);
  } catch (const Failure& failure) {
    error_trap(state, failure);
  }
  // Reached after a failed open too; a failure raised here bypasses the trap.
  host.files().close_file(kProbeClose, kProbeFile);
  state.context_marker.clear();
  return state.presence_flag;
}

}  // namespace renumbra
