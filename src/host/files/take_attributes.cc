#include "host/files/files.h"
#include "host/files/open_file.h"
#include "os/error_map.h"
#include "os/posix_io.h"

namespace renumbra {

void FileTable::take_attributes(ErrorAddress at, FileNumber to, FileNumber from) {
  OpenFile& target = file(at, to, FileMode::kBinary);
  OpenFile& source = file(at, from, FileMode::kBinary);
  try {
    // Written whole first, so that the file is given the original's mode only once it holds
    // every byte.
    target.flush();
    if (!source.attribute_names) source.attribute_names = posix::attribute_names(source.fd.get());
    target.written_stamp = posix::copy_attributes(source.fd.get(), source.owner,
                                                  *source.attribute_names, target.fd.get());
  } catch (const SystemError& error) {
    raise_system_failure(at, error, target.shown());
  }
}

}  // namespace renumbra
