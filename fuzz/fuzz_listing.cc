// Any listing file, read line by line and selected as the run reads it.

#include "fuzz_support.h"
#include "host/drives.h"
#include "host/files.h"
#include "renumber/data_file_enumeration.h"
#include "text/split_replace.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace renumbra;
  const std::string& root = fuzzing::scratch_root();
  fuzzing::write_bytes_to(root + "/BBS/DATA/renumbra.tmp", data, size);
  DriveTable drives = DriveTable::from_settings(
      [&](const char* name) -> const char* {
        return std::string(name) == "RENUMBRA_DRIVE_C" ? root.c_str() : nullptr;
      },
      root + "/BBS/DATA");
  FileTable files(drives);
  files.open_input(1, 1, "renumbra.tmp");
  try {
    Bytes line = files.read_line(2, 1);
    while (!files.at_end(3, 1)) {
      if (line.size() > 255) __builtin_trap();
      if (names_data_file(line)) {
        Bytes base = replace_all(line.substr(0, 8), " ", "", 4);
        if (base.size() > 8 || base.find(' ') != Bytes::npos) __builtin_trap();
      }
      line = files.read_line(2, 1);
    }
  } catch (const Failure& failure) {
    // Only an empty listing may fail, and only as input past end.
    if (failure.error_number() != kInputPastEnd) __builtin_trap();
  }
  files.close_file(5, 1);
  return 0;
}
