/*
 * Changes directory in two steps, the drive first through the command interpreter and then the
 * directory through the drive table.
 */
#include "discovery/directory_switch.h"

#include "base/error_address.h"
#include "discovery/working_directory.h"
#include "host/commands/interpreter.h"
#include "host/names/drives.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

bool names_drive(const Bytes& path) { return path.size() >= 2 && path[1] == ':'; }

}  // namespace

Bytes directory_for_change(const Bytes& path) {
  Bytes t = strip_trailing_backslash(path);
  // The strip also shortens a root, so "C:\" became "C:" and gets its backslash back here, while
  // "C:\BBS\" stays "C:\BBS".
  if (t.size() == 2 && t[1] == ':') return t + "\\";
  return t;
}

Bytes prepare_directory_change(Host& host, const Bytes& path) {
  if (names_drive(path)) {
    // The capture writes and deletes its temporary file in the directory being left, before any
    // change.
    Bytes current_drive = capture_working_directory(host).substr(0, 2);
    Bytes wanted_drive = path.substr(0, 2);
    if (current_drive != wanted_drive)
      host.interpreter().run_command(kDriveCommand, wanted_drive + " > nul");
  }
  return directory_for_change(path);
}

void switch_to_directory(Host& host, const Bytes& path) {
  Bytes directory = prepare_directory_change(host, path);
  host.drives().change_directory(kChangeDirectory, directory);
}

}  // namespace renumbra
