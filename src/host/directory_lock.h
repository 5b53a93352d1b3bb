#pragma once

#include <vector>

#include "base/failure.h"
#include "host/drives.h"
#include "host/posix/posix_io.h"

namespace renumbra {

// Advisory locks on directories, held until the object goes (the end of the run), so that two
// runs never renumber the same data directory at once.
class DirectoryLocks {
 public:
  explicit DirectoryLocks(DriveTable& drives) : drives_(drives) {}

  // Locks the current directory; raises 75 when another run holds it.
  void lock_current_directory(ErrorAddress at);

 private:
  DriveTable& drives_;
  std::vector<posix::Fd> held_;
};

}  // namespace renumbra
