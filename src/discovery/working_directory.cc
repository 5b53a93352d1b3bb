/*
 * Learns the working directory by sending a command's output to a temporary file and reading that
 * back as one field.
 */
#include "discovery/working_directory.h"

#include "base/error_address.h"
#include "host/commands/file_deletion.h"
#include "host/commands/interpreter.h"
#include "host/files/files.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

// The presence probe uses the same number, so each must close it before the other opens it.
constexpr FileNumber kCaptureFile{9};
constexpr const char* kCaptureCommandLine = "cd > current.tmp";
constexpr const char* kCaptureFileName = "current.tmp";

}  // namespace

Bytes capture_working_directory(Host& host) {
  host.interpreter().run_command(kCaptureCommand, kCaptureCommandLine);
  FileTable& files = host.files();
  files.open_input(kCaptureOpen, kCaptureFile, kCaptureFileName);
  Bytes field = files.read_field(kCaptureRead, kCaptureFile);
  files.close_file(kCaptureClose, kCaptureFile);
  // Comes after the close, and is skipped when an earlier step raises a failure.
  delete_files(host.drives(), kCaptureDelete, kCaptureFileName);
  return strip_trailing_backslash(field);
}

Bytes strip_trailing_backslash(const Bytes& text) {
  // Only one backslash goes, and the empty check must come first because back() needs a byte.
  if (!text.empty() && text.back() == '\\') return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace renumbra
