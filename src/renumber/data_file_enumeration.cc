#include "renumber/data_file_enumeration.h"

#include <map>
#include <string>
#include <vector>

#include "base/error_address.h"
#include "host/commands/case_twins.h"
#include "host/commands/file_deletion.h"
#include "host/commands/interpreter.h"
#include "host/files/files.h"
#include "renumber/record_rewriting.h"
#include "renumber/rewriting_ahead.h"
#include "replace/replacement_session.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr FileNumber kListingFile{1};
constexpr const char* kListingCommandLine = "dir *.dat > renumbra.tmp";
constexpr const char* kListingFileName = "renumbra.tmp";
constexpr const char* kDataPattern = "*.DAT";
constexpr std::size_t kExtensionColumn = 10;
constexpr std::size_t kExtensionWidth = 3;
constexpr const char* kDataExtension = ".DAT";

}  // namespace

namespace {

// How often a file that another program changed is done again before the run gives up on it.
constexpr int kRedoLimit = 3;

// Before any file changes: no other program may hold one open or locked (its writes would go
// to the replaced file), each must be a plain file of one name that may be rewritten, and
// every replacement must be given its file's owner and group.
constexpr ReplacementSession::CheckAddresses kChecks{
    .in_use = kDataFileInUse, .unreplaceable = kUnreplaceable, .foreign_owner = kForeignOwner};

void check_listed_files(Host& host) {
  host.replacements().check(kChecks, kDataPattern, kListingFileName);
}

// A file done again counts once in the report, as it was done the last time.
void drop_tally(RunState& state, const Bytes& base_name) {
  std::vector<FileTally>& files = state.tally.files;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (upper_case(it->name) == upper_case(base_name + kDataExtension)) {
      files.erase(std::next(it).base());
      return;
    }
  }
}

Bytes base_of(const Bytes& data_name) {
  return data_name.substr(0, data_name.size() - std::string(kDataExtension).size());
}

// Does again, from their new content, the files that another program changed while the run
// worked on them. One that keeps changing is left as that program left it, and the run ends
// with 75 once the others are done.
void renumber_changed_files(RunState& state, Host& host, std::vector<Bytes> again) {
  std::map<Bytes, int> attempts;
  std::vector<Bytes> kept_changing;
  for (;;) {
    if (again.empty()) {
      host.replacements().complete_waiting(kDirectorySync);
      for (const Bytes& name : host.replacements().take_changed()) again.push_back(base_of(name));
      if (again.empty()) break;
    }
    state.base_name = again.front();
    again.erase(again.begin());
    if (++attempts[state.base_name] > kRedoLimit) {
      kept_changing.push_back(state.base_name + kDataExtension);
      continue;
    }
    drop_tally(state, state.base_name);
    if (rewrite_named_data_file(state, host) == RewriteOutcome::kChangedWhileRead) {
      again.push_back(state.base_name);
    }
  }
  if (kept_changing.empty()) return;
  throw Failure(kAccessRefused, kKeptChanging,
                "access refused: another program kept changing " + listed_names(kept_changing) +
                    ", or holding it open, in the data directory while the run renumbered it (" +
                    std::to_string(kRedoLimit) +
                    " tries); it holds what that program wrote, not renumbered: stop that "
                    "program and run again");
}

}  // namespace

void list_data_files(const RunState& state, Host& host) {
  // One run at a time: a second one would overwrite this run's listing and companions.
  ReplacementSession& replacements = host.replacements();
  replacements.lock(kDirectoryLock);
  // The checks look at the data files as the listing looks them up: each is looked up once.
  host.interpreter().run_command(
      kListingCommand, kListingCommandLine,
      replacements.check_as_listed(kChecks, kDataPattern, kListingFileName));
  // The originals an interrupted run kept are the run's own second names, not another
  // program's links: the job is finished in the same folder. Looked for once the listing has
  // read the directory, whose names then serve for both.
  replacements.take_up_unfinished_backup(kKeepOriginal, {state.current_node, state.future_node},
                                         state.dry_run ? ReplacementSession::LeftEmpty::kKept
                                                       : ReplacementSession::LeftEmpty::kRemoved);
  host.files().accept_second_names(
      [&replacements](const Location& where, const os::FileStamp& stamp) {
        return replacements.keeps_as_original(where, stamp);
      });
  refuse_case_twins(host.drives(), kCaseTwins, kDataPattern);
  check_listed_files(host);
}

bool names_data_file(const Bytes& listing_line) {
  Bytes extension = listing_line.size() >= kExtensionColumn
                        ? listing_line.substr(kExtensionColumn - 1, kExtensionWidth)
                        : Bytes();
  return upper_case(extension) == "DAT";
}

void renumber_listed_files(RunState& state, Host& host) {
  FileTable& files = host.files();
  std::vector<Bytes> again;
  {
    RewritingAhead rewriting(state, host);
    files.open_input(kListingOpen, kListingFile, kListingFileName);
    state.listing_line = files.read_line(kListingRead, kListingFile);
    while (!files.at_end(kListingAtEnd, kListingFile)) {
      if (names_data_file(state.listing_line)) {
        rewriting.rewrite(listed_base_name(state.listing_line));
      }
      state.listing_line = files.read_line(kListingRead, kListingFile);
    }
    rewriting.complete_all();
    again = rewriting.take_changed();
  }
  files.close_file(kListingClose, kListingFile);
  delete_files(host.drives(), kListingDelete, kListingFileName);
  renumber_changed_files(state, host, std::move(again));
}

}  // namespace renumbra
