#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// Whether a lock keeps the directory's times as they are now, for put_back_times.
enum class TimesKept : std::uint8_t { kNo, kYes };

// Advisory locks on directories, held until the object goes (the end of the run), so that two
// runs never work in the same main directory or renumber the same data directory at once.
class DirectoryLocks {
 public:
  DirectoryLocks(os::FileSystem& system, DriveTable& drives) : system_(system), drives_(drives) {}

  // Locks the current directory; raises 75 when another run holds it. A directory this object
  // holds already is not locked again (the data directory may be the main directory).
  void lock_current_directory(ErrorAddress at, TimesKept times);

  // Gives each directory locked with TimesKept::kYes back the access and modification times
  // it had then, where they moved (a read may move its access time): a dry run then leaves no
  // trace on it, and one on a read-only disk sets none.
  void put_back_times(ErrorAddress at);

 private:
  struct Held {
    os::Handle directory;
    os::FileStamp stamp;
    std::optional<os::FileTimes> times;
    std::string shown;
  };

  Held& held(ErrorAddress at, const Location& where, const std::string& shown);

  os::FileSystem& system_;
  DriveTable& drives_;
  std::vector<Held> held_;
};

}  // namespace renumbra
