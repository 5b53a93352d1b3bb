/*
 * Carries a renumbering or a restore through by handing each step to the locks, the checks, the
 * backup folder or the batch, which all work on one file system, most of them with one drive
 * table. A run locks its directories, may take up an interrupted run's backup, checks, queues
 * replacements and finishes; part of the check is left with the batch, which makes it just before
 * the first data file changes. The batch is also where originals get kept, once it has been tied
 * to the backup folder. A restore goes through the same batch, but first needs a plan, whose
 * attributes are held here by name until each put-back is queued.
 */
#include "replace/replacement_session.h"

#include <algorithm>
#include <map>

#include "host/names/directory_index.h"
#include "os/error_map.h"
#include "replace/backup_folder.h"
#include "replace/data_file_checks.h"
#include "replace/descriptor_budget.h"
#include "replace/directory_lock.h"
#include "replace/replacement_batch.h"

namespace renumbra {

struct ReplacementSession::Impl {
  Impl(os::FileSystem& on, DriveTable& table)
      : system(on),
        drives(table),
        locks(on, table),
        checks(on, table),
        backup(on),
        batch(on, table) {}

  os::FileSystem& system;
  DriveTable& drives;
  DirectoryLocks locks;
  DataFileChecks checks;
  BackupFolder backup;
  ReplacementBatch batch;
  std::map<std::string, RestoredAttributes> put_back;  // as planned, by name
  // Declared last, so destroyed first: the helpers may call take_room_at_once, which uses `batch`,
  // so `batch` has to outlive them.
  std::optional<WorkAhead> preparers;
};

ReplacementSession::ReplacementSession(os::FileSystem& system, DriveTable& drives)
    : impl_(std::make_unique<Impl>(system, drives)) {}

// Defined here because destroying the unique_ptr needs the whole of Impl, which the header only
// declares.
ReplacementSession::~ReplacementSession() = default;

void ReplacementSession::lock_main_directory(ErrorAddress at) {
  // Comes before the lock, so a run refused for its limit on open files never takes the directory.
  refuse_too_low_a_limit(impl_->system, at);
  impl_->locks.lock_current_directory(at, TimesKept::kYes);
}

void ReplacementSession::lock(ErrorAddress at) {
  impl_->locks.lock_current_directory(at, TimesKept::kYes);
  // Only after the lock is held: a second run is refused without starting this look. What it finds
  // is used by the locks part of check.
  impl_->checks.start_reading_locks();
}

void ReplacementSession::keep_originals(ErrorAddress at, Renumbering numbers) {
  impl_->backup.set_renumbering(numbers);
  impl_->batch.keep_originals_in(impl_->backup, at);
}

void ReplacementSession::take_up_unfinished_backup(ErrorAddress at, Renumbering numbers,
                                                   LeftEmpty left_empty) {
  Location here = impl_->drives.locate(at, ".");
  const std::string& directory = DriveTable::host_directory(here);
  std::vector<std::string> names = backup_folder_names(impl_->drives.index(), at, directory);
  if (left_empty == LeftEmpty::kRemoved) {
    // These folders are removed through the file system directly, so the drive table is told of
    // each one; otherwise its index could go on naming folders that are gone.
    for (std::string& name : remove_backups_left_empty(impl_->system, at, directory, names)) {
      Location gone = here;
      gone.leaf = std::move(name);
      impl_->drives.note_removed(gone);
    }
  }
  std::optional<UnfinishedBackup> found =
      newest_unfinished_backup(impl_->system, at, directory, DriveTable::shown_path(here), names);
  if (!found) return;
  // The last part of the path: "/srv/data/kept" gives "kept". Without a slash, npos + 1 wraps to 0
  // and the whole path is the name.
  std::string name = found->path.substr(found->path.find_last_of('/') + 1);
  Renumbering theirs = *found->record.numbers;
  // Thrown before the session's backup is touched, so nothing is taken up. For numbers 1 and 2,
  // the text says "from 1 to 2" and "answer 1 and 2".
  if (theirs != numbers) {
    std::string two = std::to_string(theirs.current) + " and " + std::to_string(theirs.future);
    std::string from_to = std::to_string(theirs.current) + " to " + std::to_string(theirs.future);
    std::string unfinished = name +
                             " in the data directory holds the originals of a renumbering from " +
                             from_to + " that did not finish";
    throw Failure(kAccessRefused, at,
                  "access refused: " + unfinished +
                      "; to finish it, run renumbra again and answer " + two +
                      "; to put its originals back, run renumbra --restore " + name);
  }
  impl_->backup.set_renumbering(numbers);
  impl_->backup.take_up(found->path, found->record);
  // This is what keeps originals in the folder taken up even when keep_originals is never called.
  impl_->batch.keep_originals_in(impl_->backup, at);
}

bool ReplacementSession::keeps_as_original(const Location& where, const os::FileStamp& stamp) {
  BackupFolder& backup = impl_->backup;
  // Only a file in the directory that holds the backup folder can qualify. With the backup at
  // /d/b, a file in /e gives /e/b, which differs, so the answer is false.
  if (!backup.is_taken_up() || where.leaf.empty() ||
      join_host_path(DriveTable::host_directory(where), backup.name()) != backup.path()) {
    return false;
  }
  // Links are not followed, so a symbolic link under that name fails the test for a plain file
  // instead of being judged by its target.
  std::optional<os::Status> kept =
      impl_->system.status_of(join_host_path(backup.path(), where.leaf), os::Links::kNotFollowed);
  return kept && kept->kind == os::Kind::kFile && kept->stamp.same_file(stamp);
}

void ReplacementSession::close_backup(ErrorAddress at) {
  if (impl_->backup.in_use()) impl_->backup.close(at);
}

void ReplacementSession::check(const CheckAddresses& at, const Bytes& pattern,
                               const Bytes& new_file) {
  DataFileChecks& checks = impl_->checks;
  // The table of locks may take a while yet: its part of the check is made just before the
  // first data file changes, while the first companions are written meanwhile.
  checks.refuse_before_any_change(
      at.unreplaceable, pattern,
      [this](const Location& where, const os::FileStamp& stamp) {
        return keeps_as_original(where, stamp);
      },
      at.in_use, DataFileChecks::OwnersCheck{at.foreign_owner, new_file});
  // Both callbacks run after this call has returned. They refer to the checks inside Impl, not to
  // a local object, so they stay valid as long as the session does.
  impl_->batch.check_before_first_change(
      [&checks] { checks.refuse_locked_files(); },
      [&checks] { return checks.locked_files_checked_at_once(); });
}

Interpreter::ListingWatch ReplacementSession::check_as_listed(const CheckAddresses& at,
                                                              const Bytes& pattern,
                                                              const Bytes& new_file) {
  // keeps_as_original is not passed here; check supplies it later, so whether a second name is the
  // interrupted run's own original is settled there.
  return impl_->checks.check_as_listed(at.unreplaceable, pattern, at.in_use,
                                       DataFileChecks::OwnersCheck{at.foreign_owner, new_file});
}

void ReplacementSession::check_in_use(ErrorAddress at, const NameWalk& names) {
  impl_->checks.refuse_files_in_use(at, names);
}

void ReplacementSession::make_room(ErrorAddress at, const Location& companion,
                                   std::uint64_t length) {
  impl_->batch.make_room(at, companion, length);
}

bool ReplacementSession::take_room_at_once(const Location& companion, std::uint64_t length) {
  return impl_->batch.take_room_at_once(companion, length);
}

std::size_t ReplacementSession::most_prepared_ahead() {
  std::size_t most = impl_->batch.most_ahead();
  // Returns before any helper is made, so `preparers` may still be empty; preparers() dereferences
  // it without a test.
  if (most == 0) return 0;
  // Two files ahead for each helper keep every helper at work while the run adds the oldest.
  // Every open and close takes the process's table of open files alone: beyond eight helpers
  // more of them wait for it than work.
  constexpr unsigned kMostPreparers = 8;
  // With 16 processors and 10 files ahead, min(16, 8) is 8 and 10 / 2 is 5, so 5 helpers. With 1
  // file ahead the half is 0, and the max below raises it to one helper.
  unsigned helpers = static_cast<unsigned>(
      std::min<std::size_t>(std::min(processor_count(), kMostPreparers), most / 2));
  // Made once: later calls keep the helpers and the size of the first, even if the batch then
  // gives another number.
  if (!impl_->preparers) impl_->preparers.emplace(std::max(helpers, 1u), most);
  return impl_->preparers->helpers() == 0 ? 0 : most;
}

WorkAhead& ReplacementSession::preparers() { return *impl_->preparers; }

void ReplacementSession::add(ErrorAddress at, PreparedReplacement replacement,
                             ContentDigests digests) {
  impl_->batch.add(at, std::move(replacement), std::move(digests));
}

bool ReplacementSession::keeps_originals() const { return impl_->batch.keeps_originals(); }

void ReplacementSession::complete_waiting(ErrorAddress at) { impl_->batch.complete_waiting(at); }

void ReplacementSession::finish(ErrorAddress at, ErrorAddress late_at) {
  impl_->batch.sync_replaced_directories(at, late_at);
}

void ReplacementSession::put_back_times(ErrorAddress at) { impl_->locks.put_back_times(at); }

std::uint64_t ReplacementSession::replaced() const { return impl_->batch.replaced(); }

std::vector<std::string> ReplacementSession::replaced_names() const {
  return impl_->batch.replaced_names();
}

std::vector<Bytes> ReplacementSession::take_changed() { return impl_->batch.take_changed(); }

std::size_t ReplacementSession::group_size() const { return impl_->batch.group_size(); }

std::optional<std::string> ReplacementSession::backup_folder() const {
  if (!impl_->backup.in_use()) return std::nullopt;
  return impl_->backup.name();
}

std::string ReplacementSession::backup_folder_here(ErrorAddress at, const std::string& folder) {
  DriveTable& drives = impl_->drives;
  Location here = drives.locate(at, ".");
  std::string name = backup_folder_name(impl_->system, folder, drives.host_directory(here));
  // An empty name is how the lookup says that the folder does not belong here. Otherwise the bare
  // name is returned, which plan_restore and close_restored_backup join to the data directory
  // again.
  if (name.empty()) {
    throw Failure(kAccessRefused, at,
                  "access refused: " + folder + " is not a backup folder of " +
                      drives.shown_path(here) + " (" + drives.host_directory(here) +
                      "): it must lie directly in the data directory and hold " +
                      BackupFolder::kManifestName);
  }
  return name;
}

void ReplacementSession::close_restored_backup(ErrorAddress at, const std::string& name) {
  Location here = impl_->drives.locate(at, ".");
  std::optional<UnfinishedBackup> unfinished =
      unfinished_backup(impl_->system, join_host_path(DriveTable::host_directory(here), name),
                        DriveTable::shown_path(here));
  // A folder already finished gives nothing here, so calling this again does no harm.
  if (!unfinished) return;
  // Taken up only so that close has a folder to mark. The batch is not tied to it, so no original
  // is kept there because of this.
  impl_->backup.take_up(unfinished->path, unfinished->record);
  impl_->backup.close(at);
}

RestorePlan ReplacementSession::plan_restore(ErrorAddress at, const std::string& name,
                                             LaterChanges later) {
  Location here = impl_->drives.locate(at, ".");
  const std::string& directory = DriveTable::host_directory(here);
  RestorePlan plan;
  try {
    // Qualified because the member of the same name would hide the free function.
    plan = renumbra::plan_restore(impl_->system, join_host_path(directory, name), name, directory,
                                  DriveTable::shown_path(here), later);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + name);
  }
  if (!plan.refusals.empty()) {
    std::string reasons;
    for (const std::string& why : plan.refusals) reasons += (reasons.empty() ? "" : "; ") + why;
    throw Failure(kAccessRefused, at, "access refused: nothing was put back: " + reasons);
  }
  // Cleared so that names from an earlier plan cannot be queued under this one. A refused plan
  // throws above and leaves the map as it was.
  impl_->put_back.clear();
  for (const PutBack& original : plan.put_back) {
    // Only originals to be put back get an entry; those the plan found already back have none.
    impl_->put_back[original.name] = original.attributes;
  }
  return plan;
}

void ReplacementSession::add_put_back(ErrorAddress at, PreparedReplacement replacement,
                                      const std::string& original) {
  // The empty digests mean that none are handed on for a put-back. A name the last plan did not
  // list makes at() throw std::out_of_range.
  impl_->batch.add(at, std::move(replacement), {}, impl_->put_back.at(original));
}

}  // namespace renumbra
