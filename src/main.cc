// renumbra: changes a bulletin-board installation's node number in its data files.

#include <string>
#include <vector>

#include "base/error_address.h"
#include "host/host.h"
#include "os/break_key.h"
#include "os/error_map.h"
#include "os/host_paths.h"
#include "os/terminal.h"
#include "run/explain.h"
#include "run/main_sequence.h"
#include "run/options.h"

namespace {

using namespace renumbra;

// Handed to answer as it stands, so the text brings its own last newline.
constexpr const char* kVersion =
    "renumbra 2.0\n"
    "Copyright (C) 2026 The Renumbra developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
// Follows a bad argument's message after a semicolon, so the user gets one line that says what is
// wrong and where to read on.
constexpr const char* kUsageLine = "see renumbra --help";
// Kept within 78 columns: the tool is at home on an 80-column console.
constexpr const char* kUsage =
    "Usage: renumbra [-n | --dry-run] [--report] [--backup] [--]\n"
    "       renumbra --restore FOLDER [--discard-later-changes] [--]\n"
    "       renumbra -h | --help | --version\n"
    "\n"
    "Changes the installation's Skyweave node number in every data file. Run it in\n"
    "the installation's main directory (the one holding database.cfg and\n"
    "syspaths.cfg): it asks for the current and the future node number, finds the\n"
    "data directory in syspaths.cfg and rewrites every *.DAT file there, each\n"
    "replaced whole or not at all.\n"
    "\n"
    "Options:\n"
    "  -n, --dry-run     ask and read as a run does, change nothing, then report\n"
    "  --report          after the run, a line for each data file and a total\n"
    "  --backup          keep each original in a new folder in the data directory\n"
    "  --restore FOLDER  put back the originals kept in FOLDER; asks nothing;\n"
    "                    refuses data files changed since the run that kept them\n"
    "  --discard-later-changes\n"
    "                    with --restore: put those back too, losing their changes\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and the licence and exit\n"
    "  --                end of the options; no argument may follow it\n"
    "\n"
    "Drives:\n"
    "  RENUMBRA_DRIVE_C=PATH      drive C: is that host directory (any letter A-Z)\n"
    "  RENUMBRA_DOSBOX_CONF=FILE  the drives that FILE's [autoexec] section mounts\n";
// After the drive settings: what the host maps by itself.
constexpr const char* kUsageEnd =
    "\n"
    "Exit status: 0 done; 1 a failure (the error line was shown); 2 not started in\n"
    "the main directory, a bad argument or a bad drive setting; 130 stopped by the\n"
    "break key or by the end of the replies.\n"
    "\n"
    "The manual page renumbra(1) lists every error and what to do about it.\n";

// Prints text that is the program's whole answer, its lines ended as the console's; a lost or
// full standard output is a failure.
ExitStatus answer(const std::string& text) {
  try {
    os::ConsoleStream::standard_output().write_all(text);
  } catch (const SystemError& error) {
    // Standard output is the stream that just failed, so the reason goes through explain, and the
    // failure status tells a calling script that the text did not arrive whole.
    explain("standard output cannot be written: " + os::describe(error));
    return kExitFailure;
  }
  return kExitDone;
}

// The run state a command line starts from.
RunState state_for(const Options& options) {
  // Three settings are copied; everything else in the state keeps its default. The restore folder
  // and the choice about later changes are not put in it: main hands them to the restore sequence
  // directly.
  RunState state;
  state.dry_run = options.dry_run;
  state.keep_originals = options.backup;
  state.tally_each_file = options.report;
  return state;
}

}  // namespace

// Goes from the arguments to one of two sequences in a fixed order: arguments, help and version,
// break handlers, host, run. A bad argument or a failed host setup ends with the refused status
// before a sequence starts. What a sequence returns is the exit status.
int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    explain(std::string(error.what()) + "; " + kUsageLine);
    return kExitRefused;
  }
  // Help and version are answered before the host is created, so a bad drive setting cannot keep
  // the user from the text that explains it.
  if (options.action == Options::Action::kHelp) {
    return answer(std::string(kUsage) + os::own_drives_told() + kUsageEnd);
  }
  if (options.action == Options::Action::kVersion) return answer(kVersion);
  // In place before the host exists, so that a break during its setup or the run is noted instead
  // of ending the program at once.
  install_break_handlers();
  // Declared outside the try block because the sequences use it afterwards; it lives until main
  // returns.
  std::unique_ptr<Host> host;
  try {
    host =
        Host::create(os::ConsoleStream::standard_input(), os::ConsoleStream::standard_output(),
                     ErrorAddress::kConsoleOutput, [](const std::string& note) { explain(note); });
  } catch (const SetupError& error) {
    explain(error.what());
    return kExitRefused;
  }
  RunState state = state_for(options);
  // The choice about later changes counts only on this path; unless the option was given, the
  // restore is told to refuse them.
  if (options.action == Options::Action::kRestore) {
    return run_restore_sequence(
        state, *host, options.restore_folder,
        options.discard_later_changes ? LaterChanges::kDiscarded : LaterChanges::kRefused);
  }
  return run_main_sequence(state, *host);
}
