// Any data file, rewritten by the run's own step, judged against the rule written out plainly.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "fuzz_support.h"
#include "host/files/files.h"
#include "host/host.h"
#include "host/names/drives.h"
#include "renumber/record_rewriting.h"
#include "replace/replacement_session.h"
#include "support/reference.h"

namespace {

renumbra::Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// The first four bytes of an input give the two node numbers and the rest becomes the data file.
// The Host is made on the first input long enough and kept for later ones, so what one input
// leaves open or on disk would meet the next.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace renumbra;
  if (size < 4) return 0;
  const std::string& root = fuzzing::scratch_root();
  static int null_in = open("/dev/null", O_RDONLY);
  static int null_out = open("/dev/null", O_WRONLY);
  static std::unique_ptr<Host> host = [] {
    auto made = Host::create(os::ConsoleStream(null_in), os::ConsoleStream(null_out),
                             ErrorAddress::kConsoleOutput, [](const std::string&) {});
    made->drives().change_directory(ErrorAddress::kChangeDirectory, "DATA");
    return made;
  }();
  RunState state;
  // Low byte first: 2C 01 gives 300, and FF FF gives -1.
  state.current_node = static_cast<std::int16_t>(data[0] | data[1] << 8);
  state.future_node = static_cast<std::int16_t>(data[2] | data[3] << 8);
  Bytes file(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string path = root + "/BBS/DATA/USERS.DAT";
  fuzzing::write_bytes_to(path, data + 4, size - 4);
  state.listing_line = "USERS    DAT     1,234 12-22-26  11:27a";
  // Bytes past the last whole record: 225 bytes leave 44, which must be accepted, while 224 leave
  // 43, which must be refused with kArgumentNotAccepted.
  std::size_t tail = file.size() % 181;
  try {
    state.base_name = listed_base_name(state.listing_line);
    rewrite_named_data_file(state, *host);
    host->replacements().finish(ErrorAddress::kDirectorySync, ErrorAddress::kOpenedElsewhere);
    if (tail != 0 && tail < 44) __builtin_trap();
    if (read_all(path) != testing::renumbered(file, state.current_node, state.future_node)) {
      __builtin_trap();
    }
  } catch (const Failure& failure) {
    // The throw may have left files open in the kept Host.
    host->files().close_all();
    if (failure.error_number() != kArgumentNotAccepted || tail == 0 || tail >= 44) __builtin_trap();
    // A refusal has to leave the data file byte for byte as it was.
    if (read_all(path) != file) __builtin_trap();
    unlink((root + "/BBS/DATA/USERS.NEW").c_str());
  }
  return 0;
}
