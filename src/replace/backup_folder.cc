/*
 * Keeps the originals of replaced files in a dated folder and finds, lists or clears the folders
 * earlier runs left. A folder is made or reopened by begin, after which keep links or copies an
 * original and adds a line to the manifest text held in memory. That text reaches the disk in
 * sync, which has to come before the original is replaced, and in close, which adds the final
 * line. Two flags, one for the manifest and one for the names in the folder, tell sync how much is
 * left to do. The free functions work on the disk alone and judge a folder by its manifest.
 */
#include "replace/backup_folder.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/digest.h"
#include "host/names/directory_index.h"
#include "host/names/short_name.h"
#include "os/error_map.h"
#include "os/host_paths.h"

namespace renumbra {

namespace {

// The manifest is written under this name before it takes the place of the one before.
constexpr const char* kManifestWritten = "renumbra-backup.new";

// The formats used here give 17 and 19 characters, well inside the buffer of 64.
std::string stamp(std::time_t now, const char* format) {
  // Only the run's own thread asks, so the shared result of localtime is safe here.
  std::tm local = *std::localtime(&now);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// No second name here: the filesystem has no hard links, or will not give this file another.
bool links_refused(const SystemError& error) {
  os::Cause cause = os::cause_of(error);
  return cause == os::Cause::kNotPermitted || cause == os::Cause::kNoHardLinks ||
         cause == os::Cause::kUnsupported;
}

constexpr os::OpenMode kRead{};
// Opening this way needs a name that is still free, which is why write_manifest first removes what
// an earlier write left under its temporary name.
constexpr os::OpenMode kFreshPrivate{.access = os::OpenMode::Access::kWrite,
                                     .create = os::OpenMode::Create::kOnlyNew,
                                     .fresh_mode = 0600};

bool is_plain_file(os::FileSystem& system, const std::string& path) {
  std::optional<os::Status> found = system.status_of(path, os::Links::kNotFollowed);
  return found && found->kind == os::Kind::kFile;
}

// False when either name is missing. After a hard link both names are one file and this is true;
// after a copy it is false, and keep relies on that difference.
bool same_file(os::FileSystem& system, const std::string& one, const std::string& other) {
  std::optional<os::Status> a = system.status_of(one, os::Links::kNotFollowed);
  std::optional<os::Status> b = system.status_of(other, os::Links::kNotFollowed);
  return a && b && a->stamp.same_file(b->stamp);
}

// Makes the names in a directory durable, such as that of a backup folder just made.
void sync_directory(os::FileSystem& system, const std::string& path) {
  os::Handle directory = system.open_directory(path);
  system.sync(directory);
  directory.close();
}

// The order in which backup folders were made: by the date and time in the name, then by the
// number a second folder of the same second gets.
struct FolderAge {
  std::string stamp;
  unsigned long number = 1;
  bool operator<(const FolderAge& other) const {
    // The stamp has a fixed width with the year first, so text order is time order. The number is
    // compared as a number, so that -10 comes after -2.
    return stamp != other.stamp ? stamp < other.stamp : number < other.number;
  }
};

constexpr std::size_t kStampLength = 17;  // YYYY-MM-DD-HHMMSS

// Takes a name apart, or gives none when it has another shape:
// "renumbra-backup-2026-12-22-144532-2" gives the stamp "2026-12-22-144532" and the number 2.
// Without the ending the number stays 1, so the first folder of a second sorts before its
// followers.
std::optional<FolderAge> age_of(const std::string& name) {
  std::string prefix = BackupFolder::kNamePrefix;
  if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + kStampLength) return std::nullopt;
  FolderAge age{name.substr(prefix.size(), kStampLength)};
  std::string rest = name.substr(prefix.size() + kStampLength);
  if (rest.empty()) return age;
  const char* digits = rest.data() + 1;
  const char* end = rest.data() + rest.size();
  auto [stop, error] = std::from_chars(digits, end, age.number);
  // What follows the stamp must be a dash and digits up to the end: "-" alone, "-2x" and "_2" are
  // all refused.
  if (rest[0] != '-' || digits == end || error != std::errc() || stop != end) return std::nullopt;
  return age;
}

}  // namespace

// Each read starts at the offset of what is already held, so a read that gives less than the
// buffer loses nothing; a read of zero bytes ends the loop.
std::string manifest_file_text(os::FileSystem& system, const std::string& path) {
  os::Handle file = system.open(path, {.follows_links = false});
  std::string text;
  char buffer[16 * 1024];
  for (std::size_t got = system.read_at(file, buffer, sizeof buffer, 0); got > 0;
       got = system.read_at(file, buffer, sizeof buffer, text.size())) {
    text.append(buffer, got);
  }
  return text;
}

// Nothing is opened yet: in_use() is true from here on, is_begun() only once begin or close has
// opened the folder.
void BackupFolder::take_up(const std::string& path, const BackupRecord& record) {
  path_ = path;
  taken_up_ = record;
}

void BackupFolder::begin(ErrorAddress at, const std::string& data_directory,
                         const std::string& shown, std::time_t now) {
  try {
    if (taken_up_) {
      open_taken_up();
    } else {
      make(data_directory, shown, now);
    }
  } catch (const SystemError& error) {
    // By now path_ is the folder taken up or the last name that make tried, so the message names
    // the folder concerned.
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

void BackupFolder::open_taken_up() {
  // What a cut or a hand left after the lines that hold goes with the next write.
  manifest_ = manifest_file_text(system_, join_host_path(path_, kManifestName))
                  .substr(0, taken_up_->holding);
  // The chain goes on from the last line that holds, so the checks of new lines fit behind the
  // text cut off above. The records come along too, so that keep knows which originals are already
  // there.
  chain_ = ManifestChain(taken_up_->last_check);
  kept_ = taken_up_->kept;
  folder_ = system_.open_directory(path_);
}

// Uses the two numbers for the header, so set_renumbering has to come before begin.
void BackupFolder::make(const std::string& data_directory, const std::string& shown,
                        std::time_t now) {
  std::string base = join_host_path(data_directory, kNamePrefix + stamp(now, "%Y-%m-%d-%H%M%S"));
  path_ = base;
  // Tries the plain name, then "-2", "-3" and so on, the endings age_of reads back. Only a name
  // already taken leads to another try; other failures go up to begin.
  for (int n = 2;; ++n) {
    try {
      system_.make_directory(path_, 0700);
      break;
    } catch (const SystemError& error) {
      if (os::cause_of(error) != os::Cause::kExists) throw;
      path_ = base + "-" + std::to_string(n);
    }
  }
  folder_ = system_.open_directory(path_);
  manifest_ = manifest_header(chain_, shown, stamp(now, "%Y-%m-%d %H:%M:%S"), numbers_);
  write_manifest();
  // The folder's own name stands in the data directory, which write_manifest does not sync;
  // without this a cut could lose the whole folder.
  sync_directory(system_, data_directory);
}

void BackupFolder::write_manifest() {
  std::string written = join_host_path(path_, kManifestWritten);
  // A cut between the open and the rename leaves this file behind, and the open below accepts only
  // a new name.
  if (system_.status_of(written, os::Links::kNotFollowed)) system_.remove(written);
  os::Handle file = system_.open(written, kFreshPrivate);
  system_.write_all(file, manifest_.data(), manifest_.size());
  // The contents must be durable before the rename, or a cut could leave the manifest's name on a
  // file whose bytes never arrived.
  system_.sync(file);
  file.close();
  system_.rename(written, join_host_path(path_, kManifestName));
  // Makes the rename durable, and with it the names that keep has added to the folder.
  system_.sync(folder_);
  manifest_written_ = true;
}

// Puts the file in place first, then settles its record, then adds the manifest line in memory.
// Nothing is promised about a cut until sync has run.
void BackupFolder::keep(ErrorAddress at, const std::string& original, const std::string& leaf,
                        const ContentDigests& digests) {
  std::string kept = join_host_path(path_, leaf);
  Undo undo;
  auto recorded = kept_.find(leaf);
  if (recorded != kept_.end()) undo.before = recorded->second;
  try {
    bool there = system_.status_of(kept, os::Links::kNotFollowed).has_value();
    // With no record, a file of this name is of use only if it is the original itself. Anything
    // else, such as a copy cut short, is removed and made again.
    if (there && !undo.before && !same_file(system_, original, kept)) {
      system_.remove(kept);
      names_synced_ = false;
      there = false;
    }
    if (!there) {
      try {
        system_.link(original, kept);
      } catch (const SystemError& error) {
        // Only a refusal of links leads to a copy; other failures end the keep.
        if (!links_refused(error)) throw;
        copy(original, kept);
      }
      undo.added = true;
      names_synced_ = false;
    }
    // Holds the state before this call, so take_back can undo only the latest keep of a name.
    undo_[leaf] = undo;
    // The first original of a file done again stays, and with it its record.
    KeptRecord now = undo.before && !same_file(system_, original, kept) ? *undo.before
                                                                        : described(leaf, digests);
    // Even where the first original's size, mode, times and digest stay, the digest of the result
    // must be that of this run, which is making the file anew.
    now.made = digests.made;
    kept_[leaf] = now;
    record(kept_line(now));
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "keeping " + original + " in " + path_);
  }
}

// Size, mode and modification time are read from the kept file itself, while both digests come
// from the caller and are not computed here.
KeptRecord BackupFolder::described(const std::string& leaf, const ContentDigests& digests) {
  os::Handle file = system_.open(join_host_path(path_, leaf), {.follows_links = false});
  os::Status status = system_.status(file);
  KeptRecord kept;
  kept.name = leaf;
  kept.size = status.stamp.size;
  // Drops the file type bits and leaves permissions, set-id and sticky, the part kept_line writes
  // in octal.
  kept.mode = status.ownership.mode & 07777;
  kept.modified_seconds = status.stamp.modified_seconds;
  kept.modified_nanoseconds = status.stamp.modified_nanoseconds;
  kept.digest = digests.original;
  kept.made = digests.made;
  return kept;
}

// Changes the text in memory only; clearing the flag makes the next sync write the manifest whole.
void BackupFolder::record(const std::string& line) {
  manifest_ += chain_.line(line);
  manifest_written_ = false;
}

// Stands in for a link. The times are read before the contents, since reading a file may move its
// access time.
void BackupFolder::copy(const std::string& original, const std::string& kept) {
  os::Handle in = system_.open(original, kRead);
  os::Status status = system_.status(in);
  os::FileTimes times = system_.times(in);
  os::Handle out = system_.open(kept, kFreshPrivate);
  system_.copy_contents(in, out);
  // Owner, group, mode and extended attributes only where they differ, as for a companion, so
  // that a file system that stores none of them is no obstacle.
  system_.copy_attributes(in, status.ownership, system_.attribute_names(in), out);
  // Set after the contents are written, because writing moves the modification time.
  system_.set_times(out, times);
  // Syncing the folder later secures the name but not these bytes, so the copy is synced here.
  system_.sync(out);
  out.close();
}

// Does nothing for a name without a keep to undo, so a second call is harmless. The file is
// removed only if keep added it; one that was there before stays.
void BackupFolder::take_back(const std::string& leaf) noexcept {
  auto found = undo_.find(leaf);
  if (found == undo_.end()) return;
  Undo undo = found->second;
  undo_.erase(found);
  if (undo.added) {
    try {
      system_.remove(join_host_path(path_, leaf));
      names_synced_ = false;
    } catch (const SystemError&) {
      // Left with two names: the folder keeps an original that was not replaced, which the
      // next run takes as its own.
    }
  }
  if (undo.before) {
    // Earlier manifest lines are never taken out, as the checks after them depend on them. A
    // further kept line brings the old record back, since the later line for a name counts.
    kept_[leaf] = *undo.before;
    record(kept_line(*undo.before));
  } else {
    kept_.erase(leaf);
    record(dropped_line(leaf));
  }
}

void BackupFolder::sync(ErrorAddress at) {
  try {
    if (!manifest_written_) {
      // Writing the manifest syncs the folder as well, so new names need a sync of their own only
      // when the manifest is unchanged. If either step fails the flags stay as they were, and the
      // next call tries again.
      write_manifest();
    } else if (!names_synced_) {
      system_.sync(folder_);
    }
    names_synced_ = true;
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

void BackupFolder::close(ErrorAddress at) {
  try {
    // A run that took up a folder but had nothing to keep has not opened it yet. The lines that
    // hold must be loaded first, or the closing line would replace them all.
    if (!is_begun()) open_taken_up();
    // The reader accepts this line only if the count equals the records it has gathered itself.
    record(closed_line(kept_.size()));
    write_manifest();
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

// Works out the last part of the path, then checks on disk that it is the same directory as that
// name inside the data directory. The name need not begin with kNamePrefix; the manifest decides.
std::string backup_folder_name(os::FileSystem& system, const std::string& folder,
                               const std::string& data_directory) {
  std::string path = folder;
  while (path.size() > 1 && os::is_path_separator(path.back())) path.pop_back();
  auto last = std::find_if(path.rbegin(), path.rend(), os::is_path_separator);
  if (last == path.rend()) path = join_host_path(data_directory, path);
  last = std::find_if(path.rbegin(), path.rend(), os::is_path_separator);
  std::string name(last.base(), path.end());
  // A path of separators alone leaves an empty name, and the dot names stand for the data
  // directory or its parent, not for a folder inside it.
  if (name.empty() || name == "." || name == "..") return "";
  std::string manifest_path = join_host_path(path, BackupFolder::kManifestName);
  std::optional<os::Status> given = system.status_of(path, os::Links::kNotFollowed);
  if (!given || given->kind != os::Kind::kDirectory) return "";
  std::optional<os::Status> inside =
      system.status_of(join_host_path(data_directory, name), os::Links::kNotFollowed);
  // Compares the files and not the spelling: another path to the same folder is accepted, a folder
  // of the same name elsewhere is not.
  if (!inside || !inside->stamp.same_file(given->stamp) || !is_plain_file(system, manifest_path)) {
    return "";
  }
  std::string mark(std::char_traits<char>::length(BackupFolder::kManifestMark), '\0');
  try {
    os::Handle file = system.open(manifest_path, kRead);
    // Shrinks to the bytes actually read, so a manifest shorter than the mark compares unequal.
    mark.resize(system.read_at(file, mark.data(), mark.size(), 0));
  } catch (const SystemError&) {
    return "";
  }
  return mark == BackupFolder::kManifestMark ? name : "";
}

std::optional<UnfinishedBackup> unfinished_backup(os::FileSystem& system, const std::string& path,
                                                  const std::string& shown) {
  std::optional<os::Status> found = system.status_of(path, os::Links::kNotFollowed);
  std::string manifest = join_host_path(path, BackupFolder::kManifestName);
  if (!found || found->kind != os::Kind::kDirectory || !is_plain_file(system, manifest)) {
    return std::nullopt;
  }
  BackupRecord record;
  try {
    record = read_manifest(manifest_file_text(system, manifest));
  } catch (const SystemError&) {
    return std::nullopt;  // a manifest that cannot be read is no folder to take up
  }
  // Missing numbers mean the header is not whole. The name goes through manifest_text because the
  // header stored it that way. Whether the numbers are those of the present run is left to the
  // caller, who gets the record.
  if (!record.numbers || record.closed || record.data_directory != manifest_text(shown)) {
    return std::nullopt;
  }
  return UnfinishedBackup{path, std::move(record)};
}

std::vector<std::string> backup_folder_names(const DirectoryIndex& index, ErrorAddress at,
                                             const std::string& data_directory) {
  std::vector<std::string> names;
  try {
    index.for_each_name(data_directory, [&](std::string_view name) {
      // Judges by name alone and opens nothing. The prefix test comes first and spares a string
      // for each unrelated name.
      if (name.starts_with(BackupFolder::kNamePrefix) && age_of(std::string(name))) {
        names.emplace_back(name);
      }
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folders in " + data_directory);
  }
  return names;
}

std::optional<UnfinishedBackup> newest_unfinished_backup(os::FileSystem& system, ErrorAddress at,
                                                         const std::string& data_directory,
                                                         const std::string& shown,
                                                         const std::vector<std::string>& names) {
  std::optional<UnfinishedBackup> newest;
  std::optional<FolderAge> newest_age;
  try {
    for (const std::string& name : names) {
      std::optional<FolderAge> age = age_of(name);
      // Passes over older folders before their manifests are read.
      if (!age || (newest_age && *age < *newest_age)) continue;
      std::optional<UnfinishedBackup> found =
          unfinished_backup(system, join_host_path(data_directory, name), shown);
      if (!found) continue;
      newest = std::move(found);
      // Set only for an unfinished folder, so a newer finished one does not hide an older one that
      // can be taken up.
      newest_age = age;
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folders in " + data_directory);
  }
  return newest;
}

namespace {

// A folder made by a run that was cut before its manifest was whole holds nothing else.
bool left_empty_by_a_cut(os::FileSystem& system, const std::string& path,
                         const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry != BackupFolder::kManifestName && entry != kManifestWritten) return false;
    if (!is_plain_file(system, join_host_path(path, entry))) return false;
  }
  std::string manifest = join_host_path(path, BackupFolder::kManifestName);
  if (!system.status_of(manifest, os::Links::kNotFollowed)) return true;
  // Without a whole header no kept line was accepted. A folder with a whole header stays even if
  // it keeps nothing, since a later run can take it up.
  return !read_manifest(manifest_file_text(system, manifest)).numbers;
}

}  // namespace

// The test passed to erase_if also does the removing: a name leaves the list once its folder is
// gone from the disk. Names without a proper stamp, links and plain files stay.
std::vector<std::string> remove_backups_left_empty(os::FileSystem& system, ErrorAddress at,
                                                   const std::string& data_directory,
                                                   std::vector<std::string>& names) {
  std::vector<std::string> removed;
  // Declared outside the try so that a failure can name the folder being worked on.
  std::string path;
  try {
    std::erase_if(names, [&](const std::string& name) {
      path = join_host_path(data_directory, name);
      std::optional<os::Status> found = system.status_of(path, os::Links::kNotFollowed);
      if (!age_of(name) || !found || found->kind != os::Kind::kDirectory) return false;
      std::vector<std::string> entries = system.directory_names(path);
      if (!left_empty_by_a_cut(system, path, entries)) return false;
      for (const std::string& entry : entries) system.remove(join_host_path(path, entry));
      system.remove_directory(path);
      removed.push_back(name);
      return true;
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path);
  }
  return removed;
}

}  // namespace renumbra
