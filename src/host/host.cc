#include "host/host.h"

#include <stdlib.h>

#include <cstring>

#include "host/commands/interpreter.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "host/names/drives.h"
#include "os/posix_io.h"
#include "replace/backup_folder.h"
#include "replace/data_file_checks.h"
#include "replace/directory_lock.h"
#include "replace/replacement_batch.h"

namespace renumbra {

struct Host::Impl {
  Impl(DriveTable table, int in_fd, int out_fd, ErrorAddress console_at)
      : drives(std::move(table)),
        files(drives),
        interpreter(drives),
        replacements(drives, files),
        locks(drives),
        checks(drives),
        console(os::ConsoleStream(in_fd), os::ConsoleStream(out_fd), console_at, ::getenv("TERM")) {
  }

  DriveTable drives;
  FileTable files;
  Interpreter interpreter;
  ReplacementBatch replacements;
  DirectoryLocks locks;
  DataFileChecks checks;
  BackupFolder backup;
  Console console;
};

std::unique_ptr<Host> Host::create(int in_fd, int out_fd, ErrorAddress console_output_at,
                                   const std::function<void(const std::string&)>& note) {
  std::string cwd;
  try {
    cwd = posix::working_directory();
  } catch (const SystemError& error) {
    throw SetupError(std::string("the working directory cannot be found: ") +
                     std::strerror(error.err));
  }
  DriveTable table = DriveTable::from_settings(
      [](const char* name) -> const char* { return ::getenv(name); }, cwd, note);
  return std::unique_ptr<Host>(
      new Host(std::make_unique<Impl>(std::move(table), in_fd, out_fd, console_output_at)));
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() = default;

DriveTable& Host::drives() { return impl_->drives; }
FileTable& Host::files() { return impl_->files; }
Interpreter& Host::interpreter() { return impl_->interpreter; }
ReplacementBatch& Host::replacements() { return impl_->replacements; }
DirectoryLocks& Host::locks() { return impl_->locks; }
DataFileChecks& Host::checks() { return impl_->checks; }
BackupFolder& Host::backup() { return impl_->backup; }
Console& Host::console() { return impl_->console; }

}  // namespace renumbra
