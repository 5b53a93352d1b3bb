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
#include "os/file_system.h"
#include "replace/name_walk.h"

namespace renumbra {

// What is looked at for all listed data files before any of them is changed, so that a run
// that cannot keep its promise stops before it starts.
class DataFileChecks {
 public:
  using FileKey = os::FileKey;
  using Holder = os::Holder;

  DataFileChecks(os::FileSystem& system, DriveTable& drives) : system_(system), drives_(drives) {}
  DataFileChecks(const DataFileChecks&) = delete;
  DataFileChecks& operator=(const DataFileChecks&) = delete;

  // Raises 75 when another process holds one of the files open or locked
  // (FileSystem::files_held_open, files_locked): its writes would go to the replaced file and be
  // lost. The explanation names the first such file, the pid and the program. Missing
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

  // Starts reading the table of locks of the current directory's disk in the background for the
  // next refuse_files_in_use: the kernel hands it out only once every processor has passed a
  // quiet point, which takes milliseconds that the run can spend listing its files meanwhile. The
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
  // The same; none when it cannot be told now.
  std::optional<Here> current_directory_if_known();
  // True when the table of locks need not be waited for: it has been read, or it is read when
  // it is needed (its reader could not be started).
  bool lock_table_at_hand() const;
  // Hands each of the names that is there to `visit`, in order, with what lstat tells of it.
  // The names are looked up a batch at a time, each batch on several processors at once: a
  // check of every data file then costs about as much as the listing's own look-ups.
  void for_each_status(ErrorAddress at, const NameWalk& names,
                       const std::function<void(const Location&, const os::EntryStatus&)>& visit);
  // Raises 75 when the file found there is among those held.
  void refuse_if_held(ErrorAddress at, const Location& where, const os::EntryStatus& status,
                      const std::map<FileKey, Holder>& held);
  // The files locked on `device`: those read in the background when they are of that disk.
  std::map<FileKey, Holder> files_locked(std::uint64_t device);

  os::FileSystem& system_;
  DriveTable& drives_;
  // The files held open and those locked on one disk, looked for since start_reading_locks.
  std::uint64_t device_ = 0;
  std::future<std::map<FileKey, Holder>> open_;
  std::future<std::map<FileKey, Holder>> locks_;
  std::optional<LaterCheck> later_;
};

}  // namespace renumbra
