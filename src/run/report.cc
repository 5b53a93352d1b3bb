/*
 * Builds the report from the tally in the run state as a list of lines, and prints such a list
 * line by line. The building needs no console, so a caller can take the lines and drop some before
 * showing them, as the main sequence does for a run that failed part-way.
 */
#include "run/report.h"

#include <cstdio>

#include "host/console/display_width.h"

namespace renumbra {

namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string changes(const RunState& state, std::uint64_t fields) {
  return counted(fields, "node field", "node fields") +
         (state.dry_run ? " would change" : " changed");
}

constexpr std::size_t kNameColumns = 12;

std::string file_line(const RunState& state, const FileTally& file) {
  char counts[80];
  std::string records = counted(file.records, "record", "records");
  std::string outcome =
      file.fields_changed == 0 ? "unchanged" : changes(state, file.fields_changed);
  // The record count is right-aligned in 20 columns, so that the outcomes start in the same column
  // from file to file. snprintf cuts a longer text instead of writing past the buffer.
  std::snprintf(counts, sizeof counts, " %20s   %s", records.c_str(), outcome.c_str());
  return shown_name(file.name, Notation::kQuestionMark, kNameColumns) + counts;
}

}  // namespace

std::vector<std::string> report_lines(const RunState& state) {
  std::vector<std::string> lines;
  FileTally total;
  for (const FileTally& file : state.tally.files) {
    lines.push_back(file_line(state, file));
    total.records += file.records;
    total.fields_changed += file.fields_changed;
  }
  lines.push_back("Total: " + counted(state.tally.files.size(), "data file", "data files") + ", " +
                  counted(total.records, "record", "records") + ", " +
                  changes(state, total.fields_changed));
  std::string current = std::to_string(state.current_node);
  // Comes before the test for zero changes: with equal numbers, a count of zero does not show that
  // no field held the number. The main sequence recognises this line and the one in the next
  // branch by their opening words, so a new wording must be carried over there.
  if (state.current_node == state.future_node) {
    lines.push_back("The current and the future number are both " + current +
                    ": nothing to change.");
  } else if (total.fields_changed == 0) {
    lines.push_back("No node field held the current number " + current + ".");
  }
  if (!state.backup_folder.empty()) lines.push_back(backup_line(state));
  return lines;
}

std::string backup_line(const RunState& state) {
  return "Originals kept in " + shown_name(state.backup_folder, Notation::kQuestionMark) +
         " in the data directory";
}

void print_report(Console& console, const RunState& state) {
  for (const std::string& line : report_lines(state)) {
    console.print_text(line);
    console.print_line_end();
  }
}

}  // namespace renumbra
