#pragma once

namespace renumbra {

// How a file is opened in binary mode.
enum class BinaryAccess {
  kReadWrite,          // an existing file is kept as it is; a missing one is created empty
  kReadOnly,           // the file must exist; it is only read
  kReadWriteExisting,  // the file must exist
  // As kReadWriteExisting, refused alike, but opened for reading only on a file system mounted
  // read-only: a dry run's data file, which is only read.
  kReadWriteExistingOrRead,
  kReadWriteEmptied,  // created, or emptied when it exists
};

}  // namespace renumbra
