#include "renumber/data_file_enumeration.h"

#include "renumber/record_rewriting.h"
#include "run/error_address.h"

namespace renumbra {

namespace {

constexpr int kListingFile = 1;
constexpr const char* kListingCommandLine = "dir *.dat > renumbra.tmp";
constexpr const char* kListingFileName = "renumbra.tmp";
constexpr const char* kDataPattern = "*.DAT";
constexpr std::size_t kExtensionColumn = 10;
constexpr std::size_t kExtensionWidth = 3;

}  // namespace

void list_data_files(Host& host) {
  // One run at a time: a second one would overwrite this run's listing and companions.
  host.lock_current_directory(kDirectoryLock);
  host.run_command(kListingCommand, kListingCommandLine);
  host.refuse_case_twins(kCaseTwins, kDataPattern);
}

bool names_data_file(const Bytes& listing_line) {
  Bytes extension = listing_line.size() >= kExtensionColumn
                        ? listing_line.substr(kExtensionColumn - 1, kExtensionWidth)
                        : Bytes();
  return upper_case(extension) == "DAT";
}

void renumber_listed_files(RunState& state, Host& host) {
  host.open_input(kListingOpen, kListingFile, kListingFileName);
  state.listing_line = host.read_line(kListingRead, kListingFile);
  while (!host.at_end(kListingAtEnd, kListingFile)) {
    if (names_data_file(state.listing_line)) rewrite_data_file(state, host);
    state.listing_line = host.read_line(kListingRead, kListingFile);
  }
  host.close_file(kListingClose, kListingFile);
  host.delete_files(kListingDelete, kListingFileName);
}

}  // namespace renumbra
