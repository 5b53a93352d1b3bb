#include "renumber/record_rewriting.h"

#include "run/error_address.h"
#include "text/record_fields.h"
#include "text/split_replace.h"

namespace renumbra {

namespace {

constexpr int kDataFile = 2;
constexpr int kCompanionFile = 3;
constexpr std::size_t kRecordSize = 181;
constexpr std::size_t kNameColumns = 8;
constexpr int kProgressRow = 15;
constexpr int kGatePosition = 5;
constexpr int kNodeFieldAPosition = 41;
constexpr int kNodeFieldBPosition = 43;

}  // namespace

void renumber_record(RunState& state) {
  state.node_field_a = field_int16(state.record, kNodeFieldAPosition, kNodeFieldA);
  state.gate_value = field_int32(state.record, kGatePosition, kGateValue);
  state.node_field_b = field_int16(state.record, kNodeFieldBPosition, kNodeFieldB);
  bool b_matches = state.node_field_b == state.current_node;
  if (state.node_field_a == state.current_node) state.node_field_a = state.future_node;
  if (state.gate_value > 0 && b_matches) state.node_field_b = state.future_node;
  put_int16(state.record, kNodeFieldAPosition, state.node_field_a);
  put_int16(state.record, kNodeFieldBPosition, state.node_field_b);
}

void rewrite_data_file(RunState& state, Host& host) {
  state.base_name = replace_all(state.listing_line.substr(0, kNameColumns), " ", "", kBaseName);
  host.move_cursor(kProgressLine, kProgressRow, 1);
  host.print_field(state.base_name, kNameColumns);
  host.print_line_end();

  Bytes data_name = state.base_name + ".DAT";
  Bytes companion_name = state.base_name + ".NEW";
  if (!host.entry_exists(kDataExists, data_name)) return;
  host.open_binary(kDataOpen, kDataFile, data_name, BinaryAccess::kReadWriteExisting);
  // Emptied first, so that nothing left by an earlier broken-off run reaches the data file.
  host.open_binary(kCompanionOpen, kCompanionFile, companion_name, BinaryAccess::kReadWriteEmptied);
  host.read_bytes_into(kRecordRead, kDataFile, kRecordSize, state.record);
  while (!state.record.empty()) {
    renumber_record(state);
    host.write_bytes(kCompanionWrite, kCompanionFile, state.record);
    host.read_bytes_into(kRecordRead, kDataFile, kRecordSize, state.record);
  }
  host.take_attributes(kAttributes, kCompanionFile, kDataFile);
  host.close_file(kCompanionClose, kCompanionFile);
  host.close_file(kDataClose, kDataFile);
  host.replace_file(kReplace, companion_name, data_name);
}

}  // namespace renumbra
