#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/failure.h"
#include "host/names/directory_index.h"
#include "os/file_system.h"
#include "os/handle.h"
#include "replace/backup_manifest.h"
#include "replace/renumbering.h"

namespace renumbra {

// The folder in which a run keeps the original of every data file it replaces, so that the
// operator can put them back. It lies inside the data directory under a long name carrying the
// run's date and time, which the installation's listing never selects, and holds a manifest
// that names the data directory it belongs to and the two numbers of the run (see
// backup_manifest.h). A run that is interrupted leaves it unfinished; the next run with the same
// two numbers takes it up, so that every original of one renumbering ends in one folder.
class BackupFolder {
 public:
  static constexpr const char* kManifestName = "renumbra-backup.txt";
  static constexpr const char* kManifestMark = "renumbra backup of the data directory ";
  static constexpr const char* kNamePrefix = "renumbra-backup-";

  explicit BackupFolder(os::FileSystem& system) : system_(system) {}

  // The two numbers of the run, written in the manifest of a folder it makes.
  void set_renumbering(Renumbering numbers) { numbers_ = numbers; }
  // From now on the originals go to `path`, the unfinished folder that an interrupted run with
  // the same two numbers left (`record` is what its manifest holds). REQUIRES: nothing begun.
  void take_up(const std::string& path, const BackupRecord& record);
  bool is_taken_up() const { return taken_up_.has_value(); }

  // Before the first original is kept: makes the folder in `data_directory` (a host path;
  // `shown` is its name on the drives) with its manifest, both synced; or readies the folder
  // taken up, whose manifest loses what a cut left torn at its end.
  void begin(ErrorAddress at, const std::string& data_directory, const std::string& shown,
             std::time_t now);
  bool is_begun() const { return folder_.is_open(); }
  // Made or taken up.
  bool in_use() const { return !path_.empty(); }
  // The folder's host path, and its name inside the data directory.
  const std::string& path() const { return path_; }
  std::string name() const { return path_.substr(path_.find_last_of('/') + 1); }

  // Keeps the file `original` (a host path) as `leaf` in the folder, and records it in the
  // manifest with `digests`: of the file as it was read, and of what the run made of it. The
  // original is a second name where the file system has hard links, else a copy with the same
  // bytes, mode, owner and times, synced. Where the manifest records an original of that name
  // already (a file done again) the first one stays; a second name there that is the file
  // itself (the interrupted run's) is kept as it is; any other file of that name (left by a cut
  // before its record was written) is kept no more. REQUIRES: is_begun().
  void keep(ErrorAddress at, const std::string& original, const std::string& leaf,
            const ContentDigests& digests);
  // For an original that was not replaced after all: the folder and its manifest hold what they
  // held before keep (written with the next sync).
  void take_back(const std::string& leaf) noexcept;
  // Makes every name kept so far and the manifest durable; called before the originals are
  // replaced. Nothing when nothing changed since the last time.
  void sync(ErrorAddress at);
  // Marks the folder finished in its manifest, synced: the run completed, and no later run
  // takes it up. REQUIRES: in_use().
  void close(ErrorAddress at);

 private:
  void copy(const std::string& original, const std::string& kept);
  // The original kept as `leaf` as the manifest records it.
  KeptRecord described(const std::string& leaf, const ContentDigests& digests);
  void record(const std::string& line);
  void make(const std::string& data_directory, const std::string& shown, std::time_t now);
  void open_taken_up();
  // Writes the manifest whole under another name, syncs it and renames it over the manifest,
  // then syncs the folder: a cut leaves the old manifest or the new one. (Nor can every file
  // system served by a program write at the end of an existing file.)
  void write_manifest();

  os::FileSystem& system_;
  Renumbering numbers_;
  std::optional<BackupRecord> taken_up_;
  std::string path_;
  os::Handle folder_;
  std::string manifest_;  // the lines that hold
  bool manifest_written_ = true;
  bool names_synced_ = true;
  ManifestChain chain_;
  std::map<std::string, KeptRecord> kept_;
  // What keep changed, to be taken back: whether it gave the folder the file, and the record
  // of that name before it.
  struct Undo {
    bool added = false;
    std::optional<KeptRecord> before;
  };
  std::map<std::string, Undo> undo_;
};

// The name inside `data_directory` (a host path) of `folder` when the folder is a backup folder
// of that data directory: a directory (not a link) that lies directly inside it and holds a
// manifest. `folder` is a host path, or a name without a slash, taken inside the data
// directory. Empty when it is no such folder.
std::string backup_folder_name(os::FileSystem& system, const std::string& folder,
                               const std::string& data_directory);

// A backup folder that a run left unfinished, with what its manifest holds.
struct UnfinishedBackup {
  std::string path;
  BackupRecord record;
};
// The folder `path` (a host path) when its manifest holds, names the data directory `shown`
// (its name on the drives) and is not marked finished; none otherwise.
std::optional<UnfinishedBackup> unfinished_backup(os::FileSystem& system, const std::string& path,
                                                  const std::string& shown);
// The names in `data_directory` (a host path) that may be backup folders, as `index` knows them:
// the index holds the directory's names for the listing of the data files in any case, so the
// directory is read once. A failure to read the directory raises at `at`.
std::vector<std::string> backup_folder_names(const DirectoryIndex& index, ErrorAddress at,
                                             const std::string& data_directory);
// The newest such folder among `names` in `data_directory`; none when there is none.
std::optional<UnfinishedBackup> newest_unfinished_backup(os::FileSystem& system, ErrorAddress at,
                                                         const std::string& data_directory,
                                                         const std::string& shown,
                                                         const std::vector<std::string>& names);

// Removes each backup folder among `names` in `data_directory` that a cut left before its
// manifest was whole, and moves its name from `names` to those returned: it holds nothing but
// that manifest, and so no original. A failure raises at `at`.
std::vector<std::string> remove_backups_left_empty(os::FileSystem& system, ErrorAddress at,
                                                   const std::string& data_directory,
                                                   std::vector<std::string>& names);

// The whole text of a backup folder's manifest at `path`, not through a link. Throws
// SystemError.
std::string manifest_file_text(os::FileSystem& system, const std::string& path);

}  // namespace renumbra
