// Any path record, through the data directory field, the form of a change of directory and the
// drive table's resolution of it.

#include "discovery/directory_switch.h"
#include "discovery/system_paths.h"
#include "discovery/working_directory.h"
#include "fuzz_support.h"
#include "host/names/drives.h"
#include "support/drive_table.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace renumbra;
  const std::string& root = fuzzing::scratch_root();
  Bytes record(reinterpret_cast<const char*>(data), size);
  Bytes field = data_directory_field(record);
  if (field.size() > 40) __builtin_trap();
  Bytes directory = strip_trailing_backslash(field);
  Bytes handed = directory_for_change(directory);
  if (handed.size() > directory.size() + 1) __builtin_trap();
  DriveTable drives = testing::drive_table({{"RENUMBRA_DRIVE_C", root}}, root + "/BBS");
  try {
    drives.change_directory(ErrorAddress::kChangeDirectory, handed);
    // Wherever it went, it is inside a mapped drive.
    std::string now = drives.current_directory_text();
    if (now.size() < 3 || now[1] != ':' || now[2] != '\\') __builtin_trap();
  } catch (const Failure& failure) {
    if (failure.error_number() != kPathNotFound) __builtin_trap();
  }
  try {
    drives.locate(ErrorAddress::kDataExists, directory.empty() ? Bytes("X") : directory);
  } catch (const Failure& failure) {
    if (failure.error_number() != kPathNotFound) __builtin_trap();
  }
  return 0;
}
