#include "replace/directory_lock.h"

#include <string>

#include "os/error_map.h"

namespace renumbra {

void DirectoryLocks::lock_current_directory(ErrorAddress at, TimesKept times) {
  Location where = drives_.locate(at, ".");
  std::string shown = drives_.shown_path(where);
  try {
    Held& lock = held(at, where, shown);
    if (times == TimesKept::kYes && !lock.times) lock.times = system_.times(lock.directory);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

// The lock on the directory, taken now unless it is held already: a second lock of the same
// directory by this process would be refused like another run's.
DirectoryLocks::Held& DirectoryLocks::held(ErrorAddress at, const Location& where,
                                           const std::string& shown) {
  os::Handle directory = system_.open_directory(drives_.host_directory(where));
  os::FileStamp stamp = system_.status(directory).stamp;
  for (Held& lock : held_) {
    if (lock.stamp.same_file(stamp)) return lock;
  }
  if (!system_.try_lock(directory)) {
    throw Failure(kAccessRefused, at,
                  "access refused: another run is renumbering " + shown + "; wait for it to end");
  }
  held_.push_back({std::move(directory), stamp, std::nullopt, shown});
  return held_.back();
}

void DirectoryLocks::put_back_times(ErrorAddress at) {
  for (const Held& lock : held_) {
    if (!lock.times) continue;
    try {
      // One that kept its times is left alone: a read-only disk takes no new times.
      if (system_.times(lock.directory) == *lock.times) continue;
      system_.set_times(lock.directory, *lock.times);
    } catch (const SystemError& error) {
      raise_system_failure(at, error, lock.shown);
    }
  }
}

}  // namespace renumbra
