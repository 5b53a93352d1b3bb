/*
 * Builds the components and hands out references to them, all owned by one Impl. Creation finds
 * the working directory, makes the drive table from the settings and moves it into the Impl, where
 * the files, interpreter and replacements are built on that table and its file system.
 */
#include "host/host.h"

#include <cstdlib>

#include "host/commands/interpreter.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "host/names/drives.h"
#include "os/error_map.h"
#include "os/file_system.h"
#include "replace/replacement_session.h"

namespace renumbra {

struct Host::Impl {
  Impl(DriveTable table, os::ConsoleStream keyboard, os::ConsoleStream screen,
       ErrorAddress console_at)
      : drives(std::move(table)),
        files(drives.file_system(), drives),
        interpreter(drives, drives.file_system()),
        replacements(drives.file_system(), drives),
        console(keyboard, screen, console_at, os::terminal_type()) {}

  // Must stay the first member: members are built in the order declared and destroyed in reverse,
  // and the next three are constructed from this one.
  DriveTable drives;
  FileTable files;
  Interpreter interpreter;
  ReplacementSession replacements;
  Console console;
};

std::unique_ptr<Host> Host::create(os::ConsoleStream keyboard, os::ConsoleStream screen,
                                   ErrorAddress console_output_at,
                                   const std::function<void(const std::string&)>& note) {
  std::string cwd;
  try {
    cwd = os::native_file_system().working_directory();
  } catch (const SystemError& error) {
    throw SetupError("the working directory cannot be found: " + os::describe(error));
  }
  DriveTable table = DriveTable::from_settings(
      os::native_file_system(), [](const char* name) -> const char* { return ::getenv(name); }, cwd,
      note);
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<Host>(
      new Host(std::make_unique<Impl>(std::move(table), keyboard, screen, console_output_at)));
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Host::~Host() = default;

// The references handed out here are good only while the Host lives.
DriveTable& Host::drives() { return impl_->drives; }
FileTable& Host::files() { return impl_->files; }
Interpreter& Host::interpreter() { return impl_->interpreter; }
ReplacementSession& Host::replacements() { return impl_->replacements; }
Console& Host::console() { return impl_->console; }

}  // namespace renumbra
