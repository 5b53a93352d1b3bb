#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace renumbra::testing {

struct ProgramResult {
  int exit_status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct ProgramRun {
  std::vector<std::string> arguments;
  std::string working_directory;
  // Added to the environment, replacing the test's own; the test's drive settings are removed.
  std::map<std::string, std::string> environment;
  Bytes input;
  // The command that starts the program, before the arguments (renumbra.exe under Wine); empty
  // for the built renumbra.
  std::vector<std::string> launcher;
};

// Runs the built renumbra (or the launcher's program) with the input on a pipe and both outputs
// collected.
ProgramResult run_renumbra(const ProgramRun& run);
// The same for a shell command line (run.arguments are not used).
ProgramResult run_shell(const std::string& command, const ProgramRun& run);

// What run_renumbra starts: the program (or the launcher) and the arguments, and the test's
// environment without its drive settings, with the run's added.
std::vector<std::string> command_line_of(const ProgramRun& run);
std::vector<std::string> environment_of(const ProgramRun& run);
// Whether the shell finds `command`: a test that needs a program of the system skips without it.
bool have(const char* command);
// The words as execve takes them, ending in a null pointer; they point into `words`.
std::vector<char*> c_strings(std::vector<std::string>& words);

}  // namespace renumbra::testing
