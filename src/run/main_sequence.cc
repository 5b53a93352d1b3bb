#include "run/main_sequence.h"

#include "base/error_address.h"
#include "discovery/directory_switch.h"
#include "discovery/system_paths.h"
#include "host/console.h"
#include "host/files.h"
#include "host/replacement_batch.h"
#include "renumber/data_file_enumeration.h"
#include "run/dialogue.h"
#include "run/error_line.h"
#include "run/explain.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

void run_steps(RunState& state, Host& host) {
  ask_node_numbers(state, host.console());
  check_main_directory(state, host);
  read_system_paths(state, host);
  switch_to_directory(host, state.data_directory);
  list_data_files(host);
  renumber_listed_files(state, host);
  host.replacements().sync_replaced_directories(kDirectorySync);
}

// What an early end still owes: files closed, and the renames already made durable.
void finish_early(Host& host) {
  host.files().close_all();
  try {
    host.replacements().sync_replaced_directories(kDirectorySync);
  } catch (const Failure& failure) {
    explain(failure);
  }
}

// The error line, its explanation, and what an early end still owes.
ExitStatus end_with_failure(Host& host, const Failure& failure) {
  finish_early(host);
  try {
    print_error_line(host.console(), failure);
  } catch (const Failure&) {
    // The console itself is gone; the explanation below still tells what happened.
  }
  explain(failure);
  return kExitFailure;
}

}  // namespace

ExitStatus run_main_sequence(RunState& state, Host& host) {
  try {
    run_steps(state, host);
    return kExitDone;
  } catch (const Failure& failure) {
    // The presence probe's open is trapped where it runs; any failure that reaches this point
    // ends the run with the error line.
    return end_with_failure(host, failure);
  } catch (const std::exception& unexpected) {
    // Not a failure of the host (memory, a broken invariant): reported the same way, so that
    // the files are closed and the terminal is given back.
    return end_with_failure(host, Failure(kHostFailure, kUnexpectedFailure, unexpected.what()));
  } catch (const RunRefused& refusal) {
    finish_early(host);
    explain(refusal.reason);
    return kExitRefused;
  } catch (const BreakRequest& request) {
    finish_early(host);
    if (!request.reason.empty()) explain(request.reason);
    return kExitStopped;
  }
}

}  // namespace renumbra
