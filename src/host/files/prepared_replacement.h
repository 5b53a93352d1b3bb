#pragma once

#include <optional>

#include "base/bytes.h"
#include "host/names/drives.h"
#include "os/content_signature.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// A data file as it was read, still open for the check at its replacement.
struct ReadOriginal {
  os::FileStamp stamp;  // as it was when opened
  os::Handle file;
  std::optional<ContentSignature> signature;  // of every byte read, where it was kept
};

// A written companion with the data file it is to replace, both in one directory and named as
// the drive table resolved them when they were opened: whoever completes the replacement needs
// no name looked up again.
struct PreparedReplacement {
  Bytes name;  // the data file's name as the program gave it, for the files changed meanwhile
  Location companion;
  Location original;
  os::Handle written;  // the companion, open since before its bytes were written, unsynced
  std::optional<os::FileStamp> written_stamp;  // as it was written, when that is known
  // None when the data file was not opened (a restore puts other bytes in its place).
  std::optional<ReadOriginal> read;
};

}  // namespace renumbra
