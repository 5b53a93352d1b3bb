#pragma once

// Glossary: host = Linux; the installation's system = what this layer stands in for.

#include <functional>
#include <memory>
#include <string>

#include "base/failure.h"
#include "os/terminal.h"

namespace renumbra {

class Console;
class DriveTable;
class FileTable;
class Interpreter;
class ReplacementSession;

// Everything the program takes from the installation's system, as components: the drive table,
// files by number, the built-in command interpreter, the durable replacement of files (with
// the directory lock, the checks before it and the backup folder), and the console. Host only
// builds them and hands them out; each component states its own contract. Every operation either
// completes or raises Failure at the error address it is given; the console raises BreakRequest
// when the operator asked to stop.
class Host {
 public:
  // Reads the drive settings and takes the process's working directory as the current one.
  // Raises SetupError for an unusable setting; tells `note` of the emulator's mounts that map
  // no drive. `console_output_at` is the error address of a failed write to the console.
  // The console reads `keyboard` and writes `screen`.
  static std::unique_ptr<Host> create(os::ConsoleStream keyboard, os::ConsoleStream screen,
                                      ErrorAddress console_output_at,
                                      const std::function<void(const std::string&)>& note);
  ~Host();

  DriveTable& drives();
  FileTable& files();
  Interpreter& interpreter();
  ReplacementSession& replacements();
  Console& console();

 private:
  struct Impl;
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace renumbra
