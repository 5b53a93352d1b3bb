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

  // Keeps the times of the current directory as they are now, for put_back_times, without
  // locking it.
  void keep_times(ErrorAddress at);

  // Gives each locked directory (and each whose times were kept) back the access and
  // modification times it had when it was locked: a dry run's temporary files then leave no
  // trace on it. A directory held twice gets the times it had first.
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
