#pragma once

#include <memory>
#include <string>

#include "host/bytes.h"
#include "host/drives.h"
#include "host/failure.h"

namespace renumbra {

namespace posix {
class Fd;
}

// The built-in command interpreter. It parses the command line itself and starts no program, so
// no name or path in a command line can change what the command does. It knows cd, a bare drive
// designator, dir and ren, and the redirections "> name" (created or emptied first) and "> nul".
// Like the host's interpreter it reports a command's trouble only in its output, never to the
// caller; its output goes to the redirection target, or else to standard error.
class Interpreter {
 public:
  explicit Interpreter(DriveTable& drives) : drives_(drives) {}

  // Raises only when the command line cannot be given to the interpreter at all (over 255 bytes).
  void run_command(ErrorAddress at, const Bytes& command_line);

 private:
  std::string execute(const std::string& command, const std::string& arguments);
  std::string change_or_show_directory(const std::string& arguments);
  std::string select_drive(char letter);
  std::string list_directory(const std::string& pattern);
  std::string rename(const std::string& arguments);
  // Where a command's output goes: a file it owns, standard error, or nowhere (fd -1). When the
  // file cannot be created the command is not run.
  struct Output {
    int fd = -1;
    std::unique_ptr<posix::Fd> file;
    bool failed = false;
  };
  Output open_output(const std::string& target);
  void deliver(Output& output, const std::string& text);

  DriveTable& drives_;
};

}  // namespace renumbra
