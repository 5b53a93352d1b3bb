#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// The built-in command interpreter. It parses the command line itself and starts no program, so
// no name or path in a command line can change what the command does. It knows cd, a bare drive
// designator, dir and ren, and the redirections "> name" and "> nul". The file of "> name" is made
// anew before the command runs: what had the name before (a file, a link, a pipe) is removed as
// a name, never opened or followed, and a directory of that name is refused (75).
// Like the installation's own interpreter it reports what a command made of its arguments only in
// its output (its output goes to the redirection target, or else to standard error); unlike it, a
// failure of the host underneath is raised to the caller.
class Interpreter {
 public:
  // Works on `drives`, which lie on `file_system`.
  Interpreter(DriveTable& drives, os::FileSystem& file_system)
      : drives_(drives), file_system_(file_system) {}

  // Raises when the command line is over 255 bytes, or when the host fails under the command.
  void run_command(ErrorAddress at, const Bytes& command_line);

 private:
  // Where a command's output goes: a file it owns, standard error, or nowhere (no handle open);
  // what is written waits in `pending` until there is enough of it.
  struct Output {
    os::Handle to;
    std::string pending;
  };
  void execute(ErrorAddress at, const std::string& command, const std::string& arguments,
               Output& output);
  std::string change_or_show_directory(ErrorAddress at, const std::string& arguments);
  std::string select_drive(char letter);
  void list_directory(ErrorAddress at, const std::string& pattern, Output& output);
  std::string rename(ErrorAddress at, const std::string& arguments);
  Output open_output(ErrorAddress at, const std::string& target, const std::string& line);
  // A new plain file in place of whatever entry but a directory has the name.
  os::Handle create_output(ErrorAddress at, const Location& where, const std::string& line);
  void write_out(Output& output, const std::string& text);
  // Writes what waits and closes the output file.
  void finish(Output& output);

  DriveTable& drives_;
  os::FileSystem& file_system_;
  std::uint64_t reads_before_command_ = 0;  // the directories the index had read then
};

}  // namespace renumbra
