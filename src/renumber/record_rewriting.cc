#include "renumber/record_rewriting.h"

#include <atomic>
#include <optional>

#include "base/digest.h"
#include "base/error_address.h"
#include "host/console/console.h"
#include "host/files/files.h"
#include "host/names/drives.h"
#include "renumber/record_fields.h"
#include "renumber/split_replace.h"
#include "replace/replacement_session.h"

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

// The rule for one record, applied in place: how many node fields changed (0 to 2). Inline, as
// every record of every data file goes through it.
inline int renumber_in_place(ByteView record, std::int16_t current, std::int16_t future) {
  std::int16_t node_field_a = field_int16(record, kNodeFieldAPosition, kNodeFieldA);
  std::int32_t gate_value = field_int32(record, kGatePosition, kGateValue);
  std::int16_t node_field_b = field_int16(record, kNodeFieldBPosition, kNodeFieldB);
  if (current == future) return 0;
  // Both fields are stored back, changed or not: in data files where about half the fields hold
  // the current number, a branch on each would be mispredicted every other record.
  bool a_changes = node_field_a == current;
  bool b_changes = (gate_value > 0) & (node_field_b == current);
  put_int16(record, kNodeFieldAPosition, a_changes ? future : node_field_a);
  put_int16(record, kNodeFieldBPosition, b_changes ? future : node_field_b);
  return int{a_changes} + int{b_changes};
}

// What the records of one data file came to.
struct Copied {
  std::uint64_t records = 0;
  std::uint64_t fields_changed = 0;
  // Where the original is kept: the digests of the file as read and of its companion, which
  // receives every record.
  std::optional<Digest> read;
  std::optional<Digest> made;
};

// Makes the companion, once there is room for a copy of the data file. Emptied first, so that
// nothing left by an earlier broken-off run reaches the data file.
void open_companion(FileTable& files, const RewriteNames& names, const CompanionRoom& room) {
  room(names.companion_where, files.opened_length(kCompanionRoom, kDataFile));
  files.open_replacement(kCompanionOpen, kCompanionFile, names.companion, names.companion_where,
                         kDataFile);
}

// Renumbers the data file record by record within the read buffer. The companion is made at the
// first record that changes and receives every record, unless there is none (a dry run): a file
// in which nothing changes costs no companion.
Copied copy_records(const RewriteRule& rule, FileTable& files, const RewriteNames& names,
                    const CompanionRoom& room) {
  Copied copied;
  std::optional<FileNumber> into;
  if (rule.writes) into = kCompanionFile;
  if (into && rule.keeps_originals) {
    copied.read.emplace();
    copied.made.emplace();
  }
  // Without digests, which take the records in order, a large file's records may be passed on
  // several threads once its companion is open; each buffer's counts are added at its end.
  std::atomic<std::uint64_t> records{0};
  std::atomic<std::uint64_t> fields_changed{0};
  auto each_buffer = [&](ByteView buffer) {
    // Held here, where no store into the records can reach them, so the loop keeps them at hand.
    const std::int16_t current = rule.current;
    const std::int16_t future = rule.future;
    Digest* const read = copied.read ? &*copied.read : nullptr;
    Digest* const made = copied.made ? &*copied.made : nullptr;
    std::uint64_t records_here = 0;
    std::uint64_t changed_here = 0;
    for (std::size_t at = 0; at < buffer.size(); at += kRecordSize) {
      ByteView record = buffer.subspan(at, std::min(kRecordSize, buffer.size() - at));
      ++records_here;
      if (read) read->add(record.data(), record.size());
      int changed = renumber_in_place(record, current, future);
      if (made) made->add(record.data(), record.size());
      // Only while the records go in order: the companion is open before any goes apart.
      if (changed_here == 0 && changed > 0 && fields_changed.load() == 0 && into) {
        open_companion(files, names, room);
      }
      changed_here += static_cast<std::uint64_t>(changed);
    }
    records.fetch_add(records_here);
    fields_changed.fetch_add(changed_here);
  };
  files.pass_buffers(kRecordRead, kDataFile, kCompanionWrite, into, kRecordSize,
                     copied.read ? FileTable::RecordOrder::kKept : FileTable::RecordOrder::kAny,
                     each_buffer);
  copied.records = records.load();
  copied.fields_changed = fields_changed.load();
  return copied;
}

// A companion left by an earlier broken-off run beside a file that needs none is removed, as
// the run that would have replaced it would.
void remove_left_companion(FileTable& files, const RewriteNames& names) {
  if (!names.companion_where.exists) return;
  files.open_replacement(kCompanionOpen, kCompanionFile, names.companion, names.companion_where,
                         kDataFile);
  files.discard(kCompanionRemove, kCompanionFile);
}

// Notes the file for the report, under its name as the data directory spells it.
void tally(RunState& state, const Location& data, const PreparedRewrite& rewrite) {
  if (!state.tally_each_file || rewrite.outcome == RewriteOutcome::kChangedWhileRead ||
      rewrite.outcome == RewriteOutcome::kMissing) {
    return;
  }
  state.tally.files.push_back({data.leaf, rewrite.records, rewrite.fields_changed});
}

// The failure with the data file named, so that the explanation says which file it was.
Failure naming_the_file(const Location& data, const Failure& failure) {
  return Failure(failure.error_number(), failure.error_address(),
                 DriveTable::shown_path(data) + ": " + failure.detail());
}

// Opens the data file; false when it is gone (another program removed it after the listing).
// A dry run, which only reads it, can read it on a disk mounted read-only.
bool open_data_file(FileTable& files, const RewriteNames& names, const RewriteRule& rule) {
  BinaryAccess access =
      rule.writes ? BinaryAccess::kReadWriteExisting : BinaryAccess::kReadWriteExistingOrRead;
  try {
    files.open_binary(kDataOpen, kDataFile, names.data, names.data_where, access);
  } catch (const Failure& failure) {
    if (failure.error_number() == kFileNotFound) return false;
    throw;
  }
  return true;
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

// Closes the data file, which was only read, at a failure that is not its own.
void close_unwritten(FileTable& files) noexcept {
  try {
    files.close_file(kDataClose, kDataFile);
  } catch (const Failure&) {
    // Nothing of it was waiting to be written.
  }
}

}  // namespace

Bytes renumber_record(Bytes record, std::int16_t current, std::int16_t future) {
  renumber_in_place(record, current, future);
  return record;
}

Bytes listed_base_name(const Bytes& listing_line) {
  return replace_all(listing_line.substr(0, kNameColumns), " ", "", kBaseName);
}

std::optional<RewriteNames> locate_rewrite(DriveTable& drives, const Bytes& base_name) {
  RewriteNames names{base_name + ".DAT", base_name + ".NEW", {}, {}};
  // The directory's listing tells whether the file is there; its open tells whether it still is.
  names.data_where = drives.locate(kDataExists, names.data, Missing::kOpenTells);
  if (!names.data_where.exists) return std::nullopt;
  names.companion_where = drives.locate(kCompanionOpen, names.companion, Missing::kExpected);
  return names;
}

RewriteRule rewrite_rule(const RunState& state, Host& host) {
  return {.current = state.current_node,
          .future = state.future_node,
          .writes = !state.dry_run,
          .keeps_originals = host.replacements().keeps_originals()};
}

void show_progress(Host& host, const Bytes& base_name) {
  host.console().print_row(kProgressLine, kProgressRow, base_name, kNameColumns);
}

PreparedRewrite prepare_rewrite(const RewriteRule& rule, FileTable& files,
                                const RewriteNames& names, const CompanionRoom& room) {
  PreparedRewrite rewrite;
  if (!open_data_file(files, names, rule)) {
    rewrite.outcome = RewriteOutcome::kMissing;
    return rewrite;
  }
  Copied copied;
  try {
    copied = copy_records(rule, files, names, room);
    if (copied.fields_changed > 0 && rule.writes) {
      files.take_attributes(kAttributes, kCompanionFile, kDataFile);
    }
  } catch (const Failure& failure) {
    if (rule.writes) abandon_companion(files);
    // A file cut short or grown while it was read may end in a piece that was never a record.
    bool torn =
        failure.error_number() == kArgumentNotAccepted && files.changed_since_opened(kDataFile);
    files.close_file(kDataClose, kDataFile);
    if (!torn) throw naming_the_file(names.data_where, failure);
    rewrite.outcome = RewriteOutcome::kChangedWhileRead;
    return rewrite;
  } catch (...) {
    if (rule.writes) abandon_companion(files);
    close_unwritten(files);
    throw;
  }
  rewrite.records = copied.records;
  rewrite.fields_changed = copied.fields_changed;
  if (copied.fields_changed == 0 || !rule.writes) {
    if (rule.writes) remove_left_companion(files, names);
    files.close_file(kDataClose, kDataFile);
    return rewrite;
  }
  if (copied.read) rewrite.digests = {copied.read->hex(), copied.made->hex()};
  rewrite.replacement = files.prepare_replacement(kCompanionClose, kCompanionFile, kDataFile);
  rewrite.outcome = RewriteOutcome::kReplaced;
  return rewrite;
}

RewriteOutcome complete_rewrite(RunState& state, Host& host, const RewriteNames& names,
                                PreparedRewrite prepared) {
  tally(state, names.data_where, prepared);
  if (prepared.outcome == RewriteOutcome::kReplaced) {
    host.replacements().add(kReplace, std::move(*prepared.replacement),
                            std::move(prepared.digests));
  }
  return prepared.outcome;
}

RewriteOutcome rewrite_named_data_file(RunState& state, Host& host) {
  show_progress(host, state.base_name);
  std::optional<RewriteNames> names = locate_rewrite(host.drives(), state.base_name);
  if (!names) return RewriteOutcome::kMissing;
  ReplacementSession& replacements = host.replacements();
  PreparedRewrite prepared =
      prepare_rewrite(rewrite_rule(state, host), host.files(), *names,
                      [&replacements](const Location& companion, std::uint64_t length) {
                        replacements.make_room(kCompanionRoom, companion, length);
                      });
  return complete_rewrite(state, host, *names, std::move(prepared));
}

}  // namespace renumbra
