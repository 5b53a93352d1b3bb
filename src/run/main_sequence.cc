#include "run/main_sequence.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error_address.h"
#include "discovery/directory_switch.h"
#include "discovery/system_paths.h"
#include "host/commands/interpreter.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "os/error_map.h"
#include "renumber/data_file_enumeration.h"
#include "renumber/restore.h"
#include "replace/replacement_session.h"
#include "run/dialogue.h"
#include "run/error_line.h"
#include "run/explain.h"
#include "run/report.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

// What the operator is told at the end: the report, or at least where the originals are kept.
void tell_what_happened(RunState& state, Host& host) {
  std::optional<std::string> folder = host.replacements().backup_folder();
  if (folder && !state.dry_run) {
    state.backup_folder = *folder;
  }
  Console& console = host.console();
  if (state.tally_each_file) return print_report(console, state);
  if (state.backup_folder.empty()) return;
  console.print_text(backup_line(state));
  console.print_line_end();
}

void run_steps(RunState& state, Host& host) {
  if (state.dry_run) host.interpreter().keep_outputs_in_memory();
  ask_node_numbers(state, host.console());
  check_main_directory(state, host);
  read_system_paths(state, host);
  switch_to_directory(host, state.data_directory);
  if (state.keep_originals) {
    host.replacements().keep_originals(kKeepOriginal, {state.current_node, state.future_node});
  }
  list_data_files(state, host);
  state.renumbering = true;
  renumber_listed_files(state, host);
  host.replacements().finish(kDirectorySync, kOpenedElsewhere);
  if (state.dry_run) {
    host.replacements().put_back_times(kDirectorySync);
  } else {
    host.replacements().close_backup(kKeepOriginal);
  }
  state.work_done = true;
  tell_what_happened(state, host);
}

void restore_steps(RunState& state, Host& host, const Bytes& folder, LaterChanges later) {
  check_main_directory(state, host);
  read_system_paths(state, host);
  switch_to_directory(host, state.data_directory);
  // The same lock as a run: no run may renumber the files while they are put back.
  host.replacements().lock(kDirectoryLock);
  restore_originals(state, host, folder, later);
  host.replacements().finish(kDirectorySync, kOpenedElsewhere);
  host.replacements().close_restored_backup(kRestoreFolder, state.backup_folder);
}

// What an early end still owes: files closed, and the renames already made durable; after a
// dry run, the data directory as it was found. A failure on the way is given back as its
// explanation, to be told on the same line as the end itself: one line on standard error for
// each run that fails.
std::string finish_early(RunState& state, Host& host) {
  host.files().close_all();
  try {
    host.replacements().finish(kDirectorySync, kOpenedElsewhere);
    if (state.dry_run) host.replacements().put_back_times(kDirectorySync);
    return "";
  } catch (const Failure& failure) {
    return explanation(failure);
  }
}

std::string data_files(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " data file" : " data files");
}

// How far a run that ends early got, and how to finish the job.
std::string progress_at_end(const RunState& state, Host& host) {
  std::uint64_t done = host.replacements().replaced();
  if (state.work_done) {
    if (state.dry_run) return "the dry run was complete; nothing was changed";
    return "the work was complete: " + data_files(done) + " renumbered; nothing is left to do";
  }
  if (!state.renumbering) return "";
  if (state.dry_run) return "stopped during a dry run; nothing was changed";
  return "stopped after " + data_files(done) +
         " renumbered; running again with the same two numbers finishes the job";
}

// A console that cannot be written hides how far the run got: standard error says it.
std::string explanation_at_end(const RunState& state, Host& host, const Failure& failure) {
  std::string text = explanation(failure);
  if (failure.error_address() != kConsoleOutput) return text;
  std::string progress = progress_at_end(state, host);
  return progress.empty() ? text : text + "; " + progress;
}

// An early end of a run with --backup still says where the originals replaced so far are kept.
std::string with_kept_originals(Host& host, const std::string& text) {
  std::optional<std::string> folder = host.replacements().backup_folder();
  if (!folder) return text;
  return text + (text.empty() ? "" : "; ") + "the originals replaced so far are kept in " +
         *folder + " in the data directory";
}

// Which data files a run that failed part-way renumbered, for the explanation.
std::string renumbered_so_far(const RunState& state, Host& host) {
  if (!state.renumbering || state.dry_run) return "";
  const std::vector<std::string>& names = host.replacements().replaced_names();
  if (names.empty()) return "no data file was renumbered";
  return data_files(names.size()) + " renumbered before the run ended: " + listed_names(names);
}

// The report of a run that failed part-way: the data files done before it ended, renumbered
// or found unchanged; not those whose replacement never took place.
void print_report_so_far(const RunState& state, Host& host) {
  if (!state.tally_each_file || !state.renumbering || state.dry_run) return;
  const std::vector<std::string>& names = host.replacements().replaced_names();
  std::set<std::string> replaced(names.begin(), names.end());
  RunState done = state;
  std::erase_if(done.tally.files, [&](const FileTally& file) {
    return file.fields_changed > 0 && replaced.count(file.name) == 0;
  });
  if (std::optional<std::string> folder = host.replacements().backup_folder()) {
    done.backup_folder = *folder;
  }
  Console& console = host.console();
  console.print_text("Done before the run ended:");
  console.print_line_end();
  for (const std::string& line : report_lines(done)) {
    // Said of a whole run, not of one cut short.
    if (line.rfind("No node field held", 0) == 0 || line.rfind("The current and the", 0) == 0) {
      continue;
    }
    console.print_text(line);
    console.print_line_end();
  }
}

std::string joined(const std::string& first, const std::string& then) {
  if (first.empty() || then.empty()) return first + then;
  return first + "; then, completing the replacements already written: " + then;
}

// The error line, its explanation, and what an early end still owes.
ExitStatus end_with_failure(RunState& state, Host& host, const Failure& failure) {
  std::string owed = finish_early(state, host);
  try {
    print_error_line(host.console(), failure);
    print_report_so_far(state, host);
  } catch (const Failure&) {
    // The console itself is gone; the explanation below still tells what happened.
  }
  std::string told = joined(explanation_at_end(state, host, failure), owed);
  std::string done = renumbered_so_far(state, host);
  if (!done.empty()) told += "; " + done;
  explain(with_kept_originals(host, told));
  return kExitFailure;
}

// Rows held back from a pipe come before the explanation on standard error, which may be the
// same pipe.
void write_held_output(Host& host) noexcept {
  try {
    host.console().write_held();
  } catch (const Failure&) {
    // The console is gone; the explanation still tells what happened.
  }
}

// Runs the steps and ends the run as the way it ended asks.
template <typename Steps>
ExitStatus run_and_end(RunState& state, Host& host, Steps steps) {
  try {
    steps();
    host.console().write_held();
    return kExitDone;
  } catch (const Failure& failure) {
    // The presence probe's open is trapped where it runs; any failure that reaches this point
    // ends the run with the error line.
    return end_with_failure(state, host, failure);
  } catch (const std::exception& unexpected) {
    // Not a failure of the host (memory, a broken invariant): reported the same way, so that
    // the files are closed and the terminal is given back.
    return end_with_failure(state, host,
                            Failure(kHostFailure, kUnexpectedFailure, unexpected.what()));
  } catch (const SystemError& error) {
    // A host call that no component turned into a failure: reported like any other.
    return end_with_failure(state, host,
                            Failure(kHostFailure, kUnexpectedFailure,
                                    std::string(error.call) + ": " + os::describe(error)));
  } catch (const RunRefused& refusal) {
    write_held_output(host);
    explain(joined(refusal.reason, finish_early(state, host)));
    return kExitRefused;
  } catch (const BreakRequest& request) {
    std::string owed = finish_early(state, host);
    std::string reason = request.reason;
    std::string progress = progress_at_end(state, host);
    if (!progress.empty()) reason += (reason.empty() ? "" : "; ") + progress;
    std::string text = with_kept_originals(host, joined(reason, owed));
    write_held_output(host);
    if (!text.empty()) explain(text);
    return kExitStopped;
  }
}

}  // namespace

ExitStatus run_main_sequence(RunState& state, Host& host) {
  return run_and_end(state, host, [&] { run_steps(state, host); });
}

ExitStatus run_restore_sequence(RunState& state, Host& host, const Bytes& folder,
                                LaterChanges later) {
  return run_and_end(state, host, [&] { restore_steps(state, host, folder, later); });
}

}  // namespace renumbra
