#include "replace/replacement_batch.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <map>
#include <utility>

#include "os/break_key.h"
#include "os/error_map.h"
#include "replace/checked_swap.h"
#include "replace/data_file_checks.h"

namespace renumbra {

namespace {

// Closing a replaced file frees its bytes, which takes the kernel a while for large files (about
// 40 ms for 256 MiB on tmpfs here, at the end of a run of large files) and for each file where
// the disk is told of the freed blocks at once (a disk mounted with discard waits for it), and it
// frees different files on several processors at once: a group's descriptors are closed in
// pieces of about this many replaced bytes, or of this many files, up to eight pieces at a time.
constexpr std::uint64_t kBytesClosedTogether = 32 * 1024 * 1024;
constexpr std::size_t kFilesClosedTogether = 32;
constexpr WorkSharing kClosingSharing{1, 8, 1};

// The swaps of a group are shared among threads once it has enough of them: each swap looks the
// data file up, renames and looks at the replaced file, and the kernel does much of that for
// several threads at once, also in one directory.
constexpr WorkSharing kSwapSharing{32, 4, 8};

}  // namespace

ReplacementBatch::ReplacementBatch(os::FileSystem& system, DriveTable& drives)
    : system_(system), drives_(drives), room_(system) {
  DescriptorBudget budget = descriptor_budget(system_);
  group_size_ = budget.group_size;
  most_awaiting_check_ = budget.most_awaiting_check;
  most_ahead_ = budget.most_ahead;
}

ReplacementBatch::~ReplacementBatch() { finish_closing(); }

std::string ReplacementBatch::Replacement::shown() const {
  return DriveTable::shown_path(from_where) + " over " + DriveTable::shown_path(to_where);
}

std::string ReplacementBatch::Replacement::shown_directory() const {
  Location directory = to_where;
  directory.leaf.clear();
  return DriveTable::shown_path(directory);
}

void ReplacementBatch::add(ErrorAddress at, PreparedReplacement replacement, ContentDigests digests,
                           std::optional<RestoredAttributes> restored) {
  const std::string& directory = drives_.host_directory(replacement.original);
  std::string from_path = join_host_path(directory, replacement.companion.leaf);
  std::string to_path = join_host_path(directory, replacement.original.leaf);
  ReadOriginal read =
      replacement.read ? std::move(*replacement.read) : look_up(at, to_path, replacement.original);
  Replacement r{std::move(replacement.written),
                std::move(from_path),
                std::move(to_path),
                std::move(replacement.companion),
                std::move(replacement.original),
                std::move(replacement.name),
                std::move(read),
                replacement.written_stamp,
                std::move(digests)};
  if (restored) give(at, r, *restored);
  pending_.push_back(std::move(r));
  if (pending_.size() >= group_size_ && !first_group_waits()) commit(at, group_size_);
}

// The mode only where it differs, as for any replacement, so that a file system that stores
// none is no obstacle.
void ReplacementBatch::give(ErrorAddress at, Replacement& r, const RestoredAttributes& restored) {
  try {
    if ((system_.status(r.written).ownership.mode & 07777) != restored.mode) {
      system_.set_mode(r.written, restored.mode);
    }
    system_.set_times(r.written, restored.times);
    r.placed = system_.status(r.written).stamp;
  } catch (const SystemError& error) {
    raise_system_failure(at, error, r.shown());
  }
}

bool ReplacementBatch::first_group_waits() {
  return first_change_check_ && first_change_at_once_ && pending_.size() < most_awaiting_check_ &&
         !first_change_at_once_();
}

ReadOriginal ReplacementBatch::look_up(ErrorAddress at, const std::string& path,
                                       const Location& where) {
  std::string shown = drives_.shown_path(where);
  std::optional<os::Status> found;
  try {
    found = system_.status_of(path, os::Links::kNotFollowed);
    if (!found) throw Failure(kFileNotFound, at, "file not found: " + shown);
    if (found->kind == os::Kind::kFile) return kept_open(path, found->stamp);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
  return {found->stamp, {}, {}};
}

// A file to be replaced that no one has read (a restore puts another's bytes in its place) is
// opened now and kept open until it is replaced, as a data file read is: so that its swap can
// ask whether another program holds it open, and, on FUSE, tell its bytes from its time by their
// signature. One that cannot be opened for reading (no read permission, gone meanwhile) is
// judged by its look-up alone, as elsewhere.
ReadOriginal ReplacementBatch::kept_open(const std::string& path, const os::FileStamp& looked_up) {
  os::Handle file;
  try {
    file = system_.open(path, {.access = os::OpenMode::Access::kRead, .follows_links = false});
  } catch (const SystemError& error) {
    os::Cause cause = os::cause_of(error);
    if (cause == os::Cause::kDenied || cause == os::Cause::kNotPermitted ||
        cause == os::Cause::kNotFound || cause == os::Cause::kLink) {
      return {looked_up, {}, {}};
    }
    throw;
  }
  os::FileStamp stamp = system_.status(file).stamp;
  if (!stamp.same_file(looked_up)) return {looked_up, {}, {}};
  if (!system_.served_by_a_program(file)) return {stamp, std::move(file), {}};
  ContentSignature signature = signature_of(system_, file, stamp.size);
  return {stamp, std::move(file), signature};
}

void ReplacementBatch::make_room(ErrorAddress at, const Location& where, std::uint64_t length) {
  const std::string& directory = drives_.host_directory(where);
  try {
    {
      const std::lock_guard hold(room_mutex_);
      if (room_.take(directory, length)) return;
    }
    complete_waiting(at);
    finish_closing();  // a replaced file is freed once its descriptors are closed
    std::optional<DiskRoom::Shortfall> lacking;
    {
      const std::lock_guard hold(room_mutex_);
      lacking = room_.shortfall(directory, length);
    }
    if (!lacking) return;
    throw Failure(kDiskFull, at,
                  "disk full: " + drives_.shown_path(where) + " needs " +
                      std::to_string(lacking->needed) + " bytes and the disk has " +
                      std::to_string(lacking->available) +
                      " free; the data file is unchanged: make room and run again");
  } catch (const SystemError& error) {
    raise_system_failure(at, error, drives_.shown_path(where));
  }
}

std::vector<std::string> ReplacementBatch::replaced_names() const { return replaced_names_.all(); }

bool ReplacementBatch::take_room_at_once(const Location& where, std::uint64_t length) {
  const std::lock_guard hold(room_mutex_);
  return room_.take(drives_.host_directory(where), length, DiskRoom::Look::kFirstOnly);
}

void ReplacementBatch::complete_waiting(ErrorAddress at) { commit(at); }

void ReplacementBatch::commit(ErrorAddress at, std::size_t most) {
  if (first_change_check_) {
    std::function<void()> check = std::move(first_change_check_);
    first_change_check_ = nullptr;
    first_change_at_once_ = nullptr;
    try {
      check();
    } catch (...) {
      discard_waiting();
      throw;
    }
  }
  // Those beyond `most` (a group filled while the first waited for its check) wait on, also
  // when this group fails.
  std::vector<Replacement> later;
  if (pending_.size() > most) {
    later.assign(std::make_move_iterator(pending_.begin() + static_cast<std::ptrdiff_t>(most)),
                 std::make_move_iterator(pending_.end()));
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(most), pending_.end());
  }
  struct WaitOn {
    std::vector<Replacement>& pending;
    std::vector<Replacement>& later;
    ~WaitOn() {
      pending.insert(pending.end(), std::make_move_iterator(later.begin()),
                     std::make_move_iterator(later.end()));
    }
  } wait_on{pending_, later};
  std::size_t done = 0;
  std::vector<std::string> kept_changing;
  try {
    sync_group(done);
    keep_originals();
    std::vector<SwapOutcome> outcomes = swap_group();
    std::optional<std::size_t> first_failed;
    std::exception_ptr noting;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (!pending_[i].failure) {
        note_swap(pending_[i], outcomes[i], kept_changing);
        if (!noting) noting = pending_[i].noting;
      } else if (!first_failed) {
        first_failed = i;
      }
    }
    if (noting) std::rethrow_exception(noting);
    if (first_failed) {
      done = *first_failed;
      std::rethrow_exception(pending_[done].failure);
    }
    pending_.clear();
    look_for_late_writers(at);
    close_in_background();
  } catch (const SystemError& error) {
    // A failed one stays as it was, its data file whole; the others wait for the end of the
    // run, when they are completed. The failure raised is the first one's in the group's order.
    std::string shown = pending_[done].shown();
    if (!pending_[done].failure) pending_[done].failure = std::current_exception();
    // The group's renamed files are still open here: a late writer of one is noted all the same.
    try {
      look_for_late_writers(at);
    } catch (const Failure&) {
      // The group's own failure is the one told.
    }
    close_now();
    forget_unreplaced();
    std::erase_if(pending_, [](const Replacement& r) { return r.renamed || r.failure; });
    raise_system_failure(at, error, shown);
  }
  // With originals kept, the group's renames are made durable before the next group's
  // originals get their second names: a cut then leaves at most one group with two names. The
  // manifest loses the originals that were not replaced after all.
  if (backup_) {
    sync_directories(at);
    if (backup_->is_begun()) backup_->sync(backup_at_);
  }
  if (!kept_changing.empty()) {
    throw Failure(kAccessRefused, at,
                  "access refused: another program kept writing to " + listed_names(kept_changing) +
                      " while the run replaced it; it holds the last copy of what that program "
                      "wrote, not renumbered: stop that program, check the file and run again");
  }
}

void ReplacementBatch::sync_group(std::size_t& done) {
  auto waiting = std::find_if(pending_.begin(), pending_.end(),
                              [](const Replacement& r) { return !r.synced; });
  if (waiting == pending_.end()) return;
  // Where the file system allows it one sync of it serves: each companion has been open since
  // before its bytes were written, so that a failure to write any of them is reported through
  // the first.
  os::GroupSync way = system_.group_sync_for(waiting->written);
  if (way == os::GroupSync::kWholeFileSystem) {
    done = static_cast<std::size_t>(waiting - pending_.begin());
    system_.sync_file_system(waiting->written);
  }
  for (done = 0; done < pending_.size(); ++done) {
    Replacement& r = pending_[done];
    if (r.synced) continue;
    if (way == os::GroupSync::kEachFile) system_.sync(r.written);
    if (!r.placed) r.placed = system_.status(r.written).stamp;
    r.synced = true;
  }
}

// Every original of the group gets its second name in the backup folder and its line in the
// manifest, and both are synced, before the first rename: a power cut then never leaves a
// replaced file without its original kept and recorded.
void ReplacementBatch::keep_originals() {
  if (!backup_ || pending_.empty()) return;
  if (!backup_->is_begun()) {
    backup_->begin(backup_at_, pending_.front().directory(), pending_.front().shown_directory(),
                   std::time(nullptr));
  }
  try {
    for (Replacement& r : pending_) {
      if (r.kept) continue;
      backup_->keep(backup_at_, r.to, r.to_leaf(), r.digests);
      r.kept = true;
    }
    backup_->sync(backup_at_);
  } catch (const Failure&) {
    forget_unreplaced();
    throw;
  }
}

void ReplacementBatch::forget_unreplaced() noexcept {
  for (Replacement& r : pending_) {
    if (r.kept && !r.renamed) backup_->take_back(r.to_leaf());
    if (!r.renamed) r.kept = false;
  }
  if (!backup_ || !backup_->is_begun()) return;
  try {
    backup_->sync(backup_at_);
  } catch (const Failure&) {
    // The failure that ended the group is the one told; the manifest then still records an
    // original that was not replaced, which a restore finds already in place.
  }
}

std::vector<SwapOutcome> ReplacementBatch::swap_group() {
  std::vector<SwapOutcome> outcomes(pending_.size(), SwapOutcome::kReplaced);
  swappers_.share(pending_.size(), kSwapSharing, [this, &outcomes](std::size_t i) {
    Replacement& r = pending_[i];
    try {
      outcomes[i] = swap_if_unchanged(system_, {r.from, r.to}, r.read.stamp, *r.placed, r.read.file,
                                      r.read.signature);
    } catch (...) {
      r.failure = std::current_exception();
      return;
    }
    try {
      note_names(r, outcomes[i]);
    } catch (...) {
      r.noting = std::current_exception();
    }
  });
  return outcomes;
}

void ReplacementBatch::note_names(const Replacement& r, SwapOutcome outcome) {
  drives_.note_removed(r.from_where);
  // A data file left as the other program made it keeps its name as the index holds it.
  if (!left_alone(outcome)) drives_.note_added(r.to_where);
}

void ReplacementBatch::note_swap(Replacement& r, SwapOutcome outcome,
                                 std::vector<std::string>& kept_changing) {
  close_later(r);
  r.renamed = true;
  if (left_alone(outcome)) {
    // Left as the other program made it, so it needs no original kept.
    if (r.kept) backup_->take_back(r.to_leaf());
    return changed_.push_back(r.original);
  }
  if (outcome == SwapOutcome::kReplaced || outcome == SwapOutcome::kReplacedUnseen) {
    ++replaced_;
    replaced_names_.add(r.to_leaf());
  }
  if (outcome == SwapOutcome::kReplacedUnseen) {
    if (unseen_.empty()) unseen_in_ = r.to_where;
    unseen_.emplace_back(os::FileKey{r.read.stamp.device, r.read.stamp.inode}, r.to_leaf());
  }
  replaced_directories_.insert(r.directory());
  if (outcome == SwapOutcome::kChangedAfter) changed_.push_back(r.original);
  if (outcome == SwapOutcome::kKeptChanging) kept_changing.push_back(r.shown());
}

void ReplacementBatch::discard_waiting() noexcept {
  for (Replacement& r : pending_) {
    r.written = os::Handle();
    try {
      system_.remove(r.from);
      drives_.note_removed(r.from_where);
    } catch (const SystemError&) {
      // Left behind: the next run empties it.
    }
  }
  pending_.clear();
}

// A companion stays open from its sync, and its data file from its read, until the whole group
// is replaced: then all of them are closed with as few calls as their numbers allow.
void ReplacementBatch::close_later(Replacement& r) {
  if (closing_.empty() || closing_bytes_ >= kBytesClosedTogether ||
      closing_.back().size() >= 2 * kFilesClosedTogether) {
    closing_.emplace_back();
    closing_bytes_ = 0;
  }
  closing_bytes_ += r.read.stamp.size;
  closing_.back().push_back(std::move(r.written));
  closing_.back().push_back(std::move(r.read.file));
}

void ReplacementBatch::close_now() noexcept {
  for (std::vector<os::Handle>& piece : closing_) system_.close_together(piece);
  closing_.clear();
}

void ReplacementBatch::close_in_background() {
  finish_closing();
  if (closing_.empty()) return;
  std::vector<std::vector<os::Handle>> pieces = std::move(closing_);
  closing_.clear();
  start_without_signals([&] {
    try {
      closer_ = std::thread([this, pieces = std::move(pieces)]() mutable {
        share_work(pieces.size(), kClosingSharing,
                   [this, &pieces](std::size_t i) { system_.close_together(pieces[i]); });
      });
    } catch (const std::exception&) {
      // No thread to be had: the descriptors were closed here instead, with the work that was
      // to hand them over.
    }
  });
}

void ReplacementBatch::finish_closing() noexcept {
  if (closer_.joinable()) closer_.join();
}

void ReplacementBatch::sync_replaced_directories(ErrorAddress at, ErrorAddress late_at) {
  commit(at);
  sync_directories(at);
  // Nothing of the replacements goes on once they are finished: a descriptor of a replaced file
  // still open here would make the next look at that file see a holder.
  finish_closing();
  refuse_late_writers(late_at);
}

namespace {

// "another program (pid PID, NAME)", as far as the system shows it.
std::string holder_named(os::FileSystem& system, const std::map<os::FileKey, os::Holder>& held,
                         const os::FileKey& key) {
  auto found = held.find(key);
  std::optional<std::string> who;
  if (found != held.end()) who = pid_and_program(system, found->second);
  return who ? "another program (" + *who + ")" : "another program";
}

}  // namespace

void ReplacementBatch::look_for_late_writers(ErrorAddress at) {
  if (unseen_.empty()) return;
  std::vector<std::pair<os::FileKey, std::string>> unseen = std::exchange(unseen_, {});
  std::map<os::FileKey, os::Holder> held;
  try {
    held = system_.files_held_open(DriveTable::host_directory(unseen_in_));
  } catch (const SystemError& error) {
    // Without a table of processes at all (no /proc), the checks before the first change stand.
    if (os::cause_of(error) == os::Cause::kNotFound) return;
    raise_system_failure(at, error, "the table of processes");
  }
  for (const auto& [key, leaf] : unseen) {
    auto found = held.find(key);
    // The replaced file is still open here (where it could be opened at all), so no other file
    // has its number; one without a name of its own in the backup folder has none left.
    if (found == held.end() || !found->second.writes || (!backup_ && found->second.names != 0)) {
      continue;
    }
    Location where = unseen_in_;
    where.leaf = leaf;
    late_writers_ += (late_writers_.empty() ? "" : "; ") + DriveTable::shown_path(where) +
                     " was replaced while " + holder_named(system_, held, key) +
                     " held it open for writing: what that program writes from now on goes to "
                     "the replaced copy, not to the data file: stop it before it writes again, "
                     "then check the data file's last records";
  }
}

void ReplacementBatch::refuse_late_writers(ErrorAddress at) {
  if (late_writers_.empty()) return;
  throw Failure(kAccessRefused, at, "access refused: " + std::exchange(late_writers_, {}));
}

void ReplacementBatch::sync_directories(ErrorAddress at) {
  while (!replaced_directories_.empty()) {
    std::string directory = *replaced_directories_.begin();
    replaced_directories_.erase(replaced_directories_.begin());
    try {
      os::Handle handle = system_.open_directory(directory);
      system_.sync(handle);
      handle.close();
    } catch (const SystemError& error) {
      raise_system_failure(at, error, "the directory " + directory);
    }
  }
}

std::vector<Bytes> ReplacementBatch::take_changed() { return std::exchange(changed_, {}); }

}  // namespace renumbra
