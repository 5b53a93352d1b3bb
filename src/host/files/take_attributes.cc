#include "host/files/files.h"
#include "host/files/open_file.h"
#include "os/error_map.h"

namespace renumbra {

void FileTable::take_attributes(ErrorAddress at, FileNumber to, FileNumber from) {
  OpenFile& target = file(at, to, FileMode::kBinary);
  OpenFile& source = file(at, from, FileMode::kBinary);
  try {
    // Written whole first, so that the file is given the original's mode only once it holds
    // every byte.
    target.flush();
    if (!source.attribute_names) source.attribute_names = system_.attribute_names(source.file);
    target.written_stamp =
        system_.copy_attributes(source.file, source.owner, *source.attribute_names, target.file);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, target.shown());
  }
}

}  // namespace renumbra
