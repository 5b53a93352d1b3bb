#include "renumber/restore.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_address.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "host/names/directory_index.h"
#include "host/names/drives.h"
#include "host/names/short_name.h"
#include "replace/replacement_session.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr FileNumber kKeptFile{2};
constexpr FileNumber kCompanionFile{3};
constexpr std::size_t kChunk = 64 * 1024;

// Copies the kept original into the companion, which takes its attributes and is left open for
// its replacement; the disk must have room for it first, and a companion that could not be
// written whole goes at once.
std::uint64_t copy_into_companion(Host& host, const Bytes& kept, const Bytes& companion) {
  FileTable& files = host.files();
  files.open_binary(kRestoreOpen, kKeptFile, kept, BinaryAccess::kReadOnly);
  Location where = host.drives().locate(kRestoreCompanionOpen, companion, Missing::kExpected);
  host.replacements().make_room(kRestoreCompanionOpen, where,
                                files.opened_length(kRestoreOpen, kKeptFile));
  files.open_binary(kRestoreCompanionOpen, kCompanionFile, companion, where,
                    BinaryAccess::kReadWriteEmptied);
  std::uint64_t bytes = 0;
  try {
    Bytes chunk;
    for (files.read_bytes(kRestoreRead, kKeptFile, kChunk, chunk); !chunk.empty();
         files.read_bytes(kRestoreRead, kKeptFile, kChunk, chunk)) {
      files.write_bytes(kRestoreWrite, kCompanionFile, chunk);
      bytes += chunk.size();
    }
    files.take_attributes(kRestoreAttributes, kCompanionFile, kKeptFile);
  } catch (const Failure&) {
    try {
      files.discard(kRestoreClose, kCompanionFile);
    } catch (const Failure&) {
      // Left behind: the next run or restore empties it; the first failure is the one told.
    }
    throw;
  }
  files.close_file(kRestoreClose, kKeptFile);
  return bytes;
}

// How often a data file that changed while its original waited is put back again.
constexpr int kRedoLimit = 3;

void print_line(Host& host, const std::string& text) {
  host.console().print_text(text);
  host.console().print_line_end();
}

// Copies the original into its companion and hands it to the replacement batch, which gives it
// the original's mode and modification time.
std::uint64_t put_back(Host& host, const std::string& folder_name, const std::string& original) {
  Bytes companion = short_base(original) + ".NEW";
  std::uint64_t bytes = copy_into_companion(host, folder_name + "\\" + original, companion);
  Location where = host.drives().locate(kRestoreClose, original);
  host.replacements().add_put_back(
      kRestoreReplace,
      host.files().prepare_replacement(kRestoreClose, kCompanionFile, original, where), original);
  return bytes;
}

// The data files that another program changed while their originals waited (a file system
// that tells a file's times only roughly can look so too) are put back again, a bounded number
// of times; one that keeps changing is left as that program made it, and the run ends with 75.
void put_back_changed(Host& host, const std::string& folder_name) {
  ReplacementSession& replacements = host.replacements();
  std::vector<Bytes> changed;
  for (int attempt = 0; attempt <= kRedoLimit; ++attempt) {
    replacements.complete_waiting(kRestoreReplace);
    changed = replacements.take_changed();
    if (changed.empty()) return;
    if (attempt == kRedoLimit) break;
    for (const Bytes& original : changed) {
      print_line(host, original + ": " + std::to_string(put_back(host, folder_name, original)) +
                           " bytes put back again");
    }
  }
  throw Failure(kAccessRefused, kRestoreReplace,
                "access refused: another program kept changing " + listed_names(changed) +
                    " while its original was put back; it holds what that program wrote: stop "
                    "that program and run the restore again");
}

std::string counted(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " data file" : " data files");
}

// What the restore did, on its last lines, each within 80 columns.
void print_summary(Host& host, const RestorePlan& plan, const std::string& name) {
  std::size_t back = plan.already_back.size();
  if (plan.put_back.empty()) {
    return print_line(host, back == 0 ? name + " keeps no original; nothing changed"
                                      : "Nothing changed: " + counted(back) + " already back");
  }
  print_line(host, counted(plan.put_back.size()) + " put back from " + name);
  if (back > 0) print_line(host, counted(back) + (back == 1 ? " was" : " were") + " already back");
}

}  // namespace

void restore_originals(RunState& state, Host& host, const Bytes& folder, LaterChanges later) {
  ReplacementSession& replacements = host.replacements();
  std::string name = replacements.backup_folder_here(kRestoreFolder, folder);
  RestorePlan plan = replacements.plan_restore(kRestoreFolder, name, later);
  // What another program writes to a data file while it is put back would be lost too.
  replacements.check_in_use(kDataFileInUse, [&](const auto& visit) {
    for (const PutBack& original : plan.put_back) visit(original.name);
  });
  for (const PutBack& original : plan.put_back) {
    bool over = std::find(plan.over_changes.begin(), plan.over_changes.end(), original.name) !=
                plan.over_changes.end();
    print_line(host, original.name + ": " + std::to_string(put_back(host, name, original.name)) +
                         " bytes put back" + (over ? ", over what changed since the run" : ""));
  }
  put_back_changed(host, name);
  for (const std::string& original : plan.already_back)
    print_line(host, original + ": already back");
  state.backup_folder = name;
  print_summary(host, plan, name);
}

}  // namespace renumbra
