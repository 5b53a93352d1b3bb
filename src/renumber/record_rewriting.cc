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

}  // namespace

Bytes renumber_record(Bytes record, std::int16_t current, std::int16_t future) {
  std::int16_t node_field_a = field_int16(record, kNodeFieldAPosition, kNodeFieldA);
  std::int32_t gate_value = field_int32(record, kGatePosition, kGateValue);
  std::int16_t node_field_b = field_int16(record, kNodeFieldBPosition, kNodeFieldB);
  if (node_field_a == current) put_int16(record, kNodeFieldAPosition, future);
  if (gate_value > 0 && node_field_b == current) put_int16(record, kNodeFieldBPosition, future);
  return record;
}

void rewrite_data_file(RunState& state, Host& host) {
  state.base_name = replace_all(state.listing_line.substr(0, kNameColumns), " ", "", kBaseName);
  show_progress(host.console(), state.base_name);

  Bytes data_name = state.base_name + ".DAT";
  Bytes companion_name = state.base_name + ".NEW";
  if (!host.drives().exists(kDataExists, data_name)) return;
  FileTable& files = host.files();
  files.open_binary(kDataOpen, kDataFile, data_name, BinaryAccess::kReadWriteExisting);
  // Emptied first, so that nothing left by an earlier broken-off run reaches the data file.
  files.open_binary(kCompanionOpen, kCompanionFile, companion_name,
                    BinaryAccess::kReadWriteEmptied);
  files.read_bytes(kRecordRead, kDataFile, kRecordSize, state.record);
  while (!state.record.empty()) {
    state.record = renumber_record(std::move(state.record), state.current_node, state.future_node);
    files.write_bytes(kCompanionWrite, kCompanionFile, state.record);
    files.read_bytes(kRecordRead, kDataFile, kRecordSize, state.record);
  }
  files.take_attributes(kAttributes, kCompanionFile, kDataFile);
  files.close_file(kCompanionClose, kCompanionFile);
  files.close_file(kDataClose, kDataFile);
  host.replacements().replace_file(kReplace, companion_name, data_name);
}

}  // namespace renumbra
