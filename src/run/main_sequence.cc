#include "run/main_sequence.h"

#include <cstring>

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

// What an early end still owes: files closed, and the renames already made durable. A failure
// on the way is given back as its explanation, to be told on the same line as the end itself:
// one line on standard error for each run that fails.
std::string finish_early(Host& host) {
  host.files().close_all();
  try {
    host.replacements().sync_replaced_directories(kDirectorySync);
    return "";
  } catch (const Failure& failure) {
    return explanation(failure);
  }
}

std::string joined(const std::string& first, const std::string& then) {
  if (first.empty() || then.empty()) return first + then;
  return first + "; then, completing the replacements already written: " + then;
}

// The error line, its explanation, and what an early end still owes.
ExitStatus end_with_failure(Host& host, const Failure& failure) {
  std::string owed = finish_early(host);
  try {
    print_error_line(host.console(), failure);
  } catch (const Failure&) {
    // The console itself is gone; the explanation below still tells what happened.
  }
  explain(joined(explanation(failure), owed));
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
  } catch (const SystemError& error) {
    // A host call that no component turned into a failure: reported like any other.
    return end_with_failure(host,
                            Failure(kHostFailure, kUnexpectedFailure,
                                    std::string(error.call) + ": " + std::strerror(error.err)));
  } catch (const RunRefused& refusal) {
    explain(joined(refusal.reason, finish_early(host)));
    return kExitRefused;
  } catch (const BreakRequest& request) {
    std::string text = joined(request.reason, finish_early(host));
    if (!text.empty()) explain(text);
    return kExitStopped;
  }
}

}  // namespace renumbra
