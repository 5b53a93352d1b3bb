#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/names/drives.h"
#include "os/posix_io.h"

namespace renumbra {

// Hands each name to `visit`, in order; it may be called more than once, so that the names are
// read where they are kept instead of being held all at once.
using NameWalk = std::function<void(const std::function<void(const Bytes&)>& visit)>;

// What is looked at for all listed data files before any of them is changed, so that a run
// that cannot keep its promise stops before it starts.
class DataFileChecks {
 public:
  // A file another process holds, and how.
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device and inode
  struct Holder {
    std::string pid;
    std::string how;  // "open" or the kind of lock
  };

  explicit DataFileChecks(DriveTable& drives) : drives_(drives) {}

  // Raises 75 when another process holds one of the files open (an entry of /proc/PID/fd that
  // leads to it; processes that may not be inspected are passed over) or holds a POSIX, open
  // file description or flock lock on it (/proc/locks): its writes would go to the replaced file
  // and be lost. The explanation names the first such file, the pid and the program. Missing
  // names are passed over.
  // Given the pattern the files match in the current directory, a table of locks that is still
  // being read is not waited for: refuse_locked_files makes that part of the check, just before
  // the first file changes, for the names of the directory that match the pattern.
  void refuse_files_in_use(ErrorAddress at, const NameWalk& names, const Bytes& pattern = {});

  // Raises 75, as refuse_files_in_use, for a file locked by another process, where that part of
  // the check was left for later; nothing when it was not. A table that cannot be read is
  // raised as there.
  void refuse_locked_files();
  // True when refuse_locked_files would not wait for the table of locks.
  bool locked_files_checked_at_once() const;

  // Starts reading the kernel's table of locks in the background for the next
  // refuse_files_in_use: the kernel hands it out only once every processor has passed a quiet
  // point, which takes milliseconds that the run can spend listing its files meanwhile. The
  // files other processes hold open on the current directory's disk are looked for meanwhile
  // too; that check then sees them as they were while the run listed its files.
  void start_reading_locks();

  // Raises 75 when a replacement could not be given a file's owner and group: a new file gets
  // the owner and group of `new_file` (a file this run created beside them), and only a
  // privileged process may give another owner, or a group it is not a member of.
  void refuse_foreign_owners(ErrorAddress at, const NameWalk& names, const Bytes& new_file);

 private:
  // The part of the check left until the table of locks is at hand.
  struct LaterCheck {
    ErrorAddress at;
    std::uint64_t device;
    std::string directory;  // host path of the data files' directory
    Bytes pattern;
  };

  // The current directory, where the data files lie, and its device. Raises 76 when it is gone;
  // throws SystemError when it cannot be looked at.
  struct Here {
    Location directory;
    std::uint64_t device;
  };
  Here current_directory(ErrorAddress at);
  // The device of the current directory; none when it cannot be told now.
  std::optional<std::uint64_t> current_device();
  // True when the table of locks need not be waited for: it has been read, or it is read when
  // it is needed (its reader could not be started).
  bool lock_table_at_hand() const;
  // Hands each of the names that is there to `visit`, in order, with what lstat tells of it.
  // The names are looked up a batch at a time, each batch on several processors at once: a
  // check of every data file then costs about as much as the listing's own look-ups.
  void for_each_status(
      ErrorAddress at, const NameWalk& names,
      const std::function<void(const Location&, const posix::EntryStatus&)>& visit);
  // Raises 75 when the file found there is among those held.
  void refuse_if_held(ErrorAddress at, const Location& where, const posix::EntryStatus& status,
                      const std::map<FileKey, Holder>& held);

  DriveTable& drives_;
  std::future<std::string> locks_;  // the table of locks, once start_reading_locks has begun it
  // The files held open on one disk, looked for since start_reading_locks.
  std::uint64_t open_device_ = 0;
  std::future<std::map<FileKey, Holder>> open_;
  std::optional<LaterCheck> later_;
};

}  // namespace renumbra
