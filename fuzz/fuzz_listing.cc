// Any listing file, read line by line and selected as the run reads it.

#include "fuzz_support.h"
#include "host/files/files.h"
#include "host/names/drives.h"
#include "renumber/data_file_enumeration.h"
#include "renumber/split_replace.h"
#include "support/drive_table.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace renumbra;
  using enum ErrorAddress;
  constexpr FileNumber kListing{1};
  const std::string& root = fuzzing::scratch_root();
  fuzzing::write_bytes_to(root + "/BBS/DATA/renumbra.tmp", data, size);
  DriveTable drives = testing::drive_table({{"RENUMBRA_DRIVE_C", root}}, root + "/BBS/DATA");
  FileTable files(drives.file_system(), drives);
  files.open_input(kListingOpen, kListing, "renumbra.tmp");
  try {
    Bytes line = files.read_line(kListingRead, kListing);
    while (!files.at_end(kListingAtEnd, kListing)) {
      if (line.size() > 255) __builtin_trap();
      if (names_data_file(line)) {
        Bytes base = replace_all(line.substr(0, 8), " ", "", kBaseName);
        if (base.size() > 8 || base.find(' ') != Bytes::npos) __builtin_trap();
      }
      line = files.read_line(kListingRead, kListing);
    }
  } catch (const Failure& failure) {
    // Only an empty listing may fail, and only as input past end.
    if (failure.error_number() != kInputPastEnd) __builtin_trap();
  }
  files.close_file(kListingClose, kListing);
  return 0;
}
