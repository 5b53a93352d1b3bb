#include "discovery/system_paths.h"

#include "base/error_address.h"
#include "discovery/directory_switch.h"
#include "discovery/presence_probe.h"
#include "discovery/working_directory.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "host/names/drives.h"
#include "replace/replacement_session.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr FileNumber kPathsFile{1};
constexpr std::size_t kRecordSize = 320;
constexpr std::size_t kDataDirectoryOffset = 280;
constexpr std::size_t kDataDirectoryWidth = 40;
constexpr const char* kMarkerFile = "database.cfg";
constexpr const char* kPathsFileName = "syspaths.cfg";

}  // namespace

void check_main_directory(RunState& state, Host& host) {
  if (probe_file(state, host, kMarkerFile) == "N") {
    host.console().print_text(kRefusalLine);
    host.console().print_line_end();
    Location here = host.drives().locate(kProbeOpen, ".");
    throw RunRefused{std::string(kMarkerFile) + " was not found in " +
                     host.drives().host_directory(here) + " (" + host.drives().shown_path(here) +
                     "); run renumbra in the installation's main directory"};
  }
  // One run at a time, before the capture writes current.tmp here: a second run would
  // overwrite or delete this run's temporary files.
  host.replacements().lock_main_directory(kMainDirectoryLock);
  state.main_directory = capture_working_directory(host);
}

void read_system_paths(RunState& state, Host& host) {
  switch_to_directory(host, state.main_directory);
  // Only read: the path record belongs to the installation and is never created or changed.
  FileTable& files = host.files();
  files.open_binary(kPathsOpen, kPathsFile, kPathsFileName, BinaryAccess::kReadOnly);
  state.system_paths_record = files.read_bytes(kPathsRead, kPathsFile, kRecordSize);
  files.close_file(kPathsClose, kPathsFile);
  state.data_directory = strip_trailing_backslash(data_directory_field(state.system_paths_record));
}

Bytes data_directory_field(const Bytes& record) {
  if (record.size() <= kDataDirectoryOffset) return Bytes();
  return record.substr(kDataDirectoryOffset, kDataDirectoryWidth);
}

}  // namespace renumbra
