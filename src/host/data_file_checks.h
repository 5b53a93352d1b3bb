#pragma once

#include <functional>
#include <future>
#include <string>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/drives.h"

namespace renumbra {

// Hands each name to `visit`, in order; it may be called more than once, so that the names are
// read where they are kept instead of being held all at once.
using NameWalk = std::function<void(const std::function<void(const Bytes&)>& visit)>;

// What is looked at for all listed data files before any of them is changed, so that a run
// that cannot keep its promise stops before it starts.
class DataFileChecks {
 public:
  explicit DataFileChecks(DriveTable& drives) : drives_(drives) {}

  // Raises 75 when another process holds one of the files open (an entry of /proc/PID/fd that
  // leads to it; processes that may not be inspected are passed over) or holds a POSIX, open
  // file description or flock lock on it (/proc/locks): its writes would go to the replaced file
  // and be lost. The explanation names the first such file, the pid and the program. Missing
  // names are passed over.
  void refuse_files_in_use(ErrorAddress at, const NameWalk& names);

  // Starts reading the kernel's table of locks in the background for the next
  // refuse_files_in_use: the kernel hands it out only once every processor has passed a quiet
  // point, which takes milliseconds that the run can spend listing its files meanwhile.
  void start_reading_locks();

  // Raises 75 when a replacement could not be given a file's owner and group: a new file gets
  // the owner and group of `new_file` (a file this run created beside them), and only a
  // privileged process may give another owner, or a group it is not a member of.
  void refuse_foreign_owners(ErrorAddress at, const NameWalk& names, const Bytes& new_file);

 private:
  DriveTable& drives_;
  std::future<std::string> locks_;  // the table of locks, once start_reading_locks has begun it
};

}  // namespace renumbra
