#include "replace/directory_lock.h"

#include <string>

#include "os/error_map.h"

namespace renumbra {

void DirectoryLocks::lock_current_directory(ErrorAddress at) {
  Location where = drives_.locate(at, ".");
  std::string shown = drives_.shown_path(where);
  try {
    posix::Fd fd = posix::open_directory(drives_.host_directory(where));
    if (!posix::try_lock(fd.get())) {
      throw Failure(kAccessRefused, at,
                    "access refused: another run is renumbering " + shown + "; wait for it to end");
    }
    posix::FileTimes times = posix::file_times(fd.get());
    held_.push_back({std::move(fd), times, shown});
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

void DirectoryLocks::put_back_times(ErrorAddress at) {
  for (const Held& held : held_) {
    try {
      posix::set_file_times(held.fd.get(), held.times);
    } catch (const SystemError& error) {
      raise_system_failure(at, error, held.shown);
    }
  }
}

}  // namespace renumbra
