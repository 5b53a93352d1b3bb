#include "renumber/record_rewriting.h"

#include "base/error_address.h"
#include "host/console.h"
#include "host/drives.h"
#include "host/files.h"
#include "host/replacement_batch.h"
#include "renumber/record_fields.h"
#include "renumber/split_replace.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr FileNumber kDataFile{2};
constexpr FileNumber kCompanionFile{3};
constexpr std::size_t kRecordSize = 181;
constexpr std::size_t kNameColumns = 8;
constexpr int kProgressRow = 15;
constexpr int kGatePosition = 5;
constexpr int kNodeFieldAPosition = 41;
constexpr int kNodeFieldBPosition = 43;

void show_progress(Console& console, const Bytes& base_name) {
  console.move_cursor(kProgressLine, kProgressRow, 1);
  console.print_field(base_name, kNameColumns);
  console.print_line_end();
}

// Copies the data file into its companion record by record; true when a field changed.
bool copy_records(RunState& state, FileTable& files) {
  bool changed = false;
  files.read_bytes(kRecordRead, kDataFile, kRecordSize, state.record);
  while (!state.record.empty()) {
    changed |= renumber_fields(state.record, state.current_node, state.future_node);
    files.write_bytes(kCompanionWrite, kCompanionFile, state.record);
    files.read_bytes(kRecordRead, kDataFile, kRecordSize, state.record);
  }
  return changed;
}

// A companion that will never replace anything goes at once, so that it holds no room on the
// disk; the failure that ended it is the one reported.
void abandon_companion(FileTable& files) noexcept {
  try {
    files.discard(kCompanionRemove, kCompanionFile);
  } catch (const Failure&) {
    // Left behind: the next run empties it.
  }
}

}  // namespace

bool renumber_fields(Bytes& record, std::int16_t current, std::int16_t future) {
  std::int16_t node_field_a = field_int16(record, kNodeFieldAPosition, kNodeFieldA);
  std::int32_t gate_value = field_int32(record, kGatePosition, kGateValue);
  std::int16_t node_field_b = field_int16(record, kNodeFieldBPosition, kNodeFieldB);
  if (current == future) return false;
  bool changed = false;
  if (node_field_a == current) {
    put_int16(record, kNodeFieldAPosition, future);
    changed = true;
  }
  if (gate_value > 0 && node_field_b == current) {
    put_int16(record, kNodeFieldBPosition, future);
    changed = true;
  }
  return changed;
}

Bytes renumber_record(Bytes record, std::int16_t current, std::int16_t future) {
  renumber_fields(record, current, future);
  return record;
}

Bytes listed_base_name(const Bytes& listing_line) {
  return replace_all(listing_line.substr(0, kNameColumns), " ", "", kBaseName);
}

RewriteOutcome rewrite_data_file(RunState& state, Host& host) {
  state.base_name = listed_base_name(state.listing_line);
  return rewrite_named_data_file(state, host);
}

RewriteOutcome rewrite_named_data_file(RunState& state, Host& host) {
  show_progress(host.console(), state.base_name);

  Bytes data_name = state.base_name + ".DAT";
  Bytes companion_name = state.base_name + ".NEW";
  if (!host.drives().exists(kDataExists, data_name)) return RewriteOutcome::kMissing;
  FileTable& files = host.files();
  files.open_binary(kDataOpen, kDataFile, data_name, BinaryAccess::kReadWriteExisting);
  host.replacements().make_room(kCompanionRoom, companion_name,
                                files.opened_length(kCompanionRoom, kDataFile));
  // Emptied first, so that nothing left by an earlier broken-off run reaches the data file.
  files.open_binary(kCompanionOpen, kCompanionFile, companion_name,
                    BinaryAccess::kReadWriteEmptied);
  bool changed = false;
  try {
    changed = copy_records(state, files);
    if (changed) files.take_attributes(kAttributes, kCompanionFile, kDataFile);
  } catch (const Failure& failure) {
    abandon_companion(files);
    // A file cut short or grown while it was read may end in a piece that was never a record.
    bool torn =
        failure.error_number() == kArgumentNotAccepted && files.changed_since_opened(kDataFile);
    files.close_file(kDataClose, kDataFile);
    if (torn) return RewriteOutcome::kChangedWhileRead;
    throw;
  }
  if (!changed) {
    files.discard(kCompanionRemove, kCompanionFile);
    files.close_file(kDataClose, kDataFile);
    return RewriteOutcome::kUnchanged;
  }
  files.close_file(kCompanionClose, kCompanionFile);
  files.close_file(kDataClose, kDataFile);
  host.replacements().replace_file(kReplace, companion_name, data_name);
  return RewriteOutcome::kReplaced;
}

}  // namespace renumbra
