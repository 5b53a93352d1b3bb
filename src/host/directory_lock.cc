/*
 * Locks the current directory through an open descriptor and keeps that descriptor in held_, since
 * closing it would give up the lock; a lock already taken elsewhere raises kAccessRefused at once.
 */
#include "host/directory_lock.h"

#include <string>

#include "host/posix/errno_map.h"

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
    held_.push_back(std::move(fd));
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

}  // namespace renumbra
