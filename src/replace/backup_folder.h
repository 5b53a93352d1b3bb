#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "base/failure.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// The folder in which a run keeps the original of every data file it replaces, so that the
// operator can put them back. It lies inside the data directory under a long name carrying the
// run's date and time, which the installation's listing never selects, and holds a manifest
// that names the data directory it belongs to.
class BackupFolder {
 public:
  static constexpr const char* kManifestName = "renumbra-backup.txt";
  static constexpr const char* kManifestMark = "renumbra backup of the data directory ";

  explicit BackupFolder(os::FileSystem& system) : system_(system) {}

  // Makes the folder in `data_directory` (a host path; `shown` is its name on the drives) with
  // its manifest, both synced. REQUIRES: not yet made.
  void make(ErrorAddress at, const std::string& data_directory, const std::string& shown,
            std::time_t now);
  bool is_made() const { return folder_.is_open(); }
  // The folder's host path, and its name inside the data directory.
  const std::string& path() const { return path_; }
  std::string name() const { return path_.substr(path_.find_last_of('/') + 1); }

  // Keeps the file as `leaf` in the folder: a second name where the filesystem has hard links,
  // else a copy with the same bytes, mode, owner and times, synced. False when the folder
  // already keeps an original of that name (a file done again): the first one stays.
  // REQUIRES: is_made().
  bool keep(ErrorAddress at, const std::string& original, const std::string& leaf);
  // Takes back what keep put there, for an original that was not replaced after all.
  void forget(const std::string& leaf) noexcept;
  // Makes every name kept so far durable; called before the originals are replaced.
  void sync(ErrorAddress at);

 private:
  void copy(const std::string& original, const std::string& kept);

  os::FileSystem& system_;
  std::string path_;
  os::Handle folder_;
};

// The name inside `data_directory` (a host path) of `folder` when the folder is a backup folder
// of that data directory: a directory (not a link) that lies directly inside it and holds a
// manifest. `folder` is a host path, or a name without a slash, taken inside the data
// directory. Empty when it is no such folder.
std::string backup_folder_name(os::FileSystem& system, const std::string& folder,
                               const std::string& data_directory);

// The originals a backup folder keeps: its plain files with data file names, sorted.
std::vector<std::string> kept_originals(os::FileSystem& system, ErrorAddress at,
                                        const std::string& folder);

}  // namespace renumbra
