#include "renumber/data_file_enumeration.h"

#include "base/error_address.h"
#include "host/case_twins.h"
#include "host/directory_lock.h"
#include "host/file_deletion.h"
#include "host/files.h"
#include "host/interpreter.h"
#include "renumber/record_rewriting.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr FileNumber kListingFile{1};
constexpr const char* kListingCommandLine = "dir *.dat > renumbra.tmp";
constexpr const char* kListingFileName = "renumbra.tmp";
constexpr const char* kDataPattern = "*.DAT";
constexpr std::size_t kExtensionColumn = 10;
constexpr std::size_t kExtensionWidth = 3;

}  // namespace

void list_data_files(Host& host) {
  // One run at a time: a second one would overwrite this run's listing and companions.
  host.locks().lock_current_directory(kDirectoryLock);
  host.interpreter().run_command(kListingCommand, kListingCommandLine);
  refuse_case_twins(host.drives(), kCaseTwins, kDataPattern);
}

bool names_data_file(const Bytes& listing_line) {
  Bytes extension = listing_line.size() >= kExtensionColumn
                        ? listing_line.substr(kExtensionColumn - 1, kExtensionWidth)
                        : Bytes();
  return upper_case(extension) == "DAT";
}

void renumber_listed_files(RunState& state, Host& host) {
  FileTable& files = host.files();
  files.open_input(kListingOpen, kListingFile, kListingFileName);
  state.listing_line = files.read_line(kListingRead, kListingFile);
  while (!files.at_end(kListingAtEnd, kListingFile)) {
    if (names_data_file(state.listing_line)) rewrite_data_file(state, host);
    state.listing_line = files.read_line(kListingRead, kListingFile);
  }
  files.close_file(kListingClose, kListingFile);
  delete_files(host.drives(), kListingDelete, kListingFileName);
}

}  // namespace renumbra
