#include "discovery/working_directory.h"

#include "run/error_address.h"

namespace renumbra {

namespace {

constexpr int kCaptureFile = 9;
constexpr const char* kCaptureCommandLine = "cd > current.tmp";
constexpr const char* kCaptureFileName = "current.tmp";

}  // namespace

Bytes capture_working_directory(Host& host) {
  host.run_command(kCaptureCommand, kCaptureCommandLine);
  host.open_input(kCaptureOpen, kCaptureFile, kCaptureFileName);
  Bytes field = host.read_field(kCaptureRead, kCaptureFile);
  host.close_file(kCaptureClose, kCaptureFile);
  host.delete_files(kCaptureDelete, kCaptureFileName);
  return strip_trailing_backslash(field);
}

Bytes strip_trailing_backslash(const Bytes& text) {
  if (!text.empty() && text.back() == '\\') return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace renumbra
