#pragma once

#include <vector>

#include "base/failure.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// Advisory locks on directories, held until the object goes (the end of the run), so that two
// runs never renumber the same data directory at once.
class DirectoryLocks {
 public:
  DirectoryLocks(os::FileSystem& system, DriveTable& drives) : system_(system), drives_(drives) {}

  // Locks the current directory; raises 75 when another run holds it. Its times as they are
  // now are kept, for put_back_times.
  void lock_current_directory(ErrorAddress at);

  // Gives each locked directory back the access and modification times it had when it was
  // locked, where they moved (a read may move its access time): a dry run then leaves no trace
  // on it, and one on a read-only disk sets none.
  void put_back_times(ErrorAddress at);

 private:
  struct Held {
    os::Handle directory;
    os::FileTimes times;
    std::string shown;
  };

  os::FileSystem& system_;
  DriveTable& drives_;
  std::vector<Held> held_;
};

}  // namespace renumbra
