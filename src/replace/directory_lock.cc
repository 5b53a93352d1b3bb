/*
 * Each call resolves the current directory, opens it and appends its handle, times and shown path
 * to one list, which the restoring step later walks backwards.
 */
#include "replace/directory_lock.h"

#include <string>

#include "os/error_map.h"

namespace renumbra {

void DirectoryLocks::lock_current_directory(ErrorAddress at) {
  Location where = drives_.locate(at, ".");
  std::string shown = drives_.shown_path(where);
  try {
    os::Handle directory = system_.open_directory(drives_.host_directory(where));
    if (!system_.try_lock(directory)) {
      throw Failure(kAccessRefused, at,
                    "access refused: another run is renumbering " + shown + "; wait for it to end");
    }
    os::FileTimes times = system_.times(directory);
    // The handle moves into the list because the lock must outlast this call; left as a local, it
    // would be destroyed on return.
    held_.push_back({std::move(directory), times, shown});
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

void DirectoryLocks::keep_times(ErrorAddress at) {
  Location where = drives_.locate(at, ".");
  std::string shown = drives_.shown_path(where);
  try {
    os::Handle directory = system_.open_directory(drives_.host_directory(where));
    os::FileTimes times = system_.times(directory);
    held_.push_back({std::move(directory), times, shown});
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

void DirectoryLocks::put_back_times(ErrorAddress at) {
  // Newest first, so the oldest entry is written last and wins: a directory kept at 10:00 and
  // again at 10:05 gets 10:05, then 10:00.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    const Held& held = *it;
    try {
      system_.set_times(held.directory, held.times);
    } catch (const SystemError& error) {
      raise_system_failure(at, error, held.shown);
    }
  }
}

}  // namespace renumbra
