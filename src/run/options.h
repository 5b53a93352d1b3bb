#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace renumbra {

// What the command line asks for.
struct Options {
  enum class Action { kRenumber, kRestore, kHelp, kVersion };
  Action action = Action::kRenumber;
  bool dry_run = false;        // -n, --dry-run: the same dialogue and steps, nothing changed
  bool report = false;         // --report, and always with a dry run
  bool backup = false;         // --backup: each original kept before it is replaced
  std::string restore_folder;  // --restore FOLDER
  // --discard-later-changes: a restore puts originals back also over data files that changed
  // since the run that kept them, throwing those changes away
  bool discard_later_changes = false;
};

// A command line that makes no sense; the program ends with exit status 2 and touches nothing.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name; "--" ends the options, and what follows it is
// an operand. Raises UsageError for an unknown option, a missing or extra operand (the program
// takes none), and options that make no sense together.
Options parse_options(const std::vector<std::string>& arguments);

}  // namespace renumbra
