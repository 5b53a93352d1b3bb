/*
 * Turns the argument list into an Options value in one pass from left to right, trying the plain
 * flags first and then the options that choose an action. Rules about options used together wait
 * until the list is read, since a flag may stand before the action it depends on.
 */
#include "run/options.h"

namespace renumbra {

namespace {

constexpr const char* kRestoreOption = "--restore";
constexpr const char* kDiscardOption = "--discard-later-changes";

// False means that the argument is no plain flag and the caller must still judge it. Giving a flag
// twice only sets it again.
bool takes_flag(Options& options, const std::string& argument) {
  if (argument == "-n" || argument == "--dry-run") {
    options.dry_run = true;
  } else if (argument == "--report") {
    options.report = true;
  } else if (argument == "--backup") {
    options.backup = true;
  } else if (argument == kDiscardOption) {
    options.discard_later_changes = true;
  } else {
    return false;
  }
  return true;
}

void check_combination(const Options& options, std::size_t count) {
  bool alone =
      options.action == Options::Action::kHelp || options.action == Options::Action::kVersion;
  // Judged by the number of words, so --help given twice is refused as well.
  if (alone && count > 1) throw UsageError("--help and --version take no other argument");
  if (options.dry_run && options.backup) {
    throw UsageError("--dry-run and --backup do not go together: a dry run replaces nothing");
  }
  if (options.action == Options::Action::kRestore &&
      (options.dry_run || options.backup || options.report)) {
    throw UsageError("--restore takes no other option but --discard-later-changes");
  }
  if (options.discard_later_changes && options.action != Options::Action::kRestore) {
    throw UsageError("--discard-later-changes goes only with --restore");
  }
}

}  // namespace

Options parse_options(const std::vector<std::string>& arguments) {
  Options options;
  std::size_t words = 0;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Stands before the test for "--", so a second "--" is refused too.
    if (options_ended) throw UsageError("unexpected argument " + argument);
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // Neither "--" nor a folder given as its own argument is counted: "--help --" passes, "--help
    // --report" does not.
    ++words;
    if (takes_flag(options, argument)) continue;
    if (argument == "--help" || argument == "-h") {
      options.action = Options::Action::kHelp;
    } else if (argument == "--version") {
      options.action = Options::Action::kVersion;
    } else if (argument == kRestoreOption || argument.rfind("--restore=", 0) == 0) {
      if (options.action == Options::Action::kRestore) {
        throw UsageError("--restore names one folder");
      }
      bool joined = argument != kRestoreOption;
      if (!joined && i + 1 == arguments.size()) throw UsageError("--restore needs a folder");
      // The prefix "--restore=" is 10 characters long, so "--restore=OLD" gives OLD. The separate
      // form takes the next argument whatever it looks like and steps past it: "--restore
      // --report" names a folder called --report.
      options.restore_folder = joined ? argument.substr(10) : arguments[++i];
      if (options.restore_folder.empty()) throw UsageError("--restore needs a folder");
      options.action = Options::Action::kRestore;
    } else if (!argument.empty() && argument[0] == '-') {
      throw UsageError("unknown option " + argument);
    } else {
      throw UsageError("unexpected argument " + argument);
    }
  }
  check_combination(options, words);
  if (options.dry_run) options.report = true;
  return options;
}

}  // namespace renumbra
