#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/failure.h"
#include "host/files/prepared_replacement.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/handle.h"
#include "os/worker_pool.h"
#include "replace/backup_folder.h"
#include "replace/checked_swap.h"
#include "replace/descriptor_budget.h"
#include "replace/disk_room.h"
#include "replace/replaced_names.h"
#include "replace/restore_plan.h"

namespace renumbra {

// Puts written companions in the place of their files durably, in groups. Each replacement is
// synced, then renamed over its original in one atomic step, so the original exists whole, old
// or new, at every moment, and keeps its spelling on disk. All companions of a group are synced
// before any is renamed: the disk then writes many in one go, where a sync after each file would
// wait for the disk once per file; where the file system allows it, one sync of the whole file
// system serves the group (FileSystem::group_sync_for). An original that another program changed
// since it was read is never overwritten: it is left as that program left it, to be done again.
class ReplacementBatch {
 public:
  ReplacementBatch(os::FileSystem& system, DriveTable& drives);
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;
  ~ReplacementBatch();

  // How many replacements make a group in this run: one sync of a group serves many small
  // files; where the limit on open files is low a group is smaller (descriptor_budget.h).
  std::size_t group_size() const { return group_size_; }
  // How many data files may be prepared ahead of the one added next (descriptor_budget.h).
  std::size_t most_ahead() const { return most_ahead_; }

  // Queues the replacement and completes the group once it is full. An original that was not
  // read is taken as it is now (53 when it is missing). A failed sync or rename raises at `at`,
  // the failed one left as it was. `digests` are of the original as it was read and of the
  // replacement: needed when the originals are kept (keep_originals_in).
  // A put-back is given `restored` (its original's mode and times) before it is synced.
  void add(ErrorAddress at, PreparedReplacement replacement, ContentDigests digests = {},
           std::optional<RestoredAttributes> restored = std::nullopt);
  // Whether each original is kept before it is replaced.
  bool keeps_originals() const { return backup_ != nullptr; }

  // Makes sure that the disk of `replacement` has room for `length` bytes (disk_room.h),
  // completing the waiting replacements first when it has not (each frees the file it
  // replaces). Raises 61 when even then there is no room, before anything is written.
  void make_room(ErrorAddress at, const Location& replacement, std::uint64_t length);
  // Takes the room for it only when the last look at the disk, less the companions taken since,
  // shows it, as other companions may be under way meanwhile (the first look excepted): false
  // otherwise, and then make_room tells. May be called from any thread. Throws SystemError.
  bool take_room_at_once(const Location& replacement, std::uint64_t length);

  // Completes every waiting replacement. Raises 75 for an original that another program went on
  // changing while what it wrote was put back (the name holds the last copy of it).
  void complete_waiting(ErrorAddress at);

  // Completes every waiting replacement, then syncs each directory in which one was made: only
  // then is every replacement certain to survive a power cut. Also at an early end. Every
  // replaced file is closed before it returns. Then, for the data files replaced where the
  // system could not tell whether another program held them open, raises 75 at `late_at` for
  // one whose replaced file another program, as the table of processes showed just after its
  // group's renames, held open for writing: what it writes there is lost to the data file.
  void sync_replaced_directories(ErrorAddress at, ErrorAddress late_at);

  // From now on each original is kept in `folder` just before it is replaced; the folder is
  // made in the originals' directory with the first of them. A failure there raises at `at`.
  void keep_originals_in(BackupFolder& folder, ErrorAddress at) {
    backup_ = &folder;
    backup_at_ = at;
  }

  // Runs `check` once, just before the first original changes: before the first group is
  // replaced, or at the end of a run that replaced none. When it raises, the waiting companions
  // are removed and nothing is replaced. While `at_once` says that the check would have to wait,
  // a full first group waits for it and the next groups fill beside it, up to a few groups and
  // as far as their descriptors fit (no group is closing yet); they are replaced one group at a
  // time once the check is made.
  void check_before_first_change(std::function<void()> check, std::function<bool()> at_once) {
    first_change_check_ = std::move(check);
    first_change_at_once_ = std::move(at_once);
  }

  // How many originals have been replaced by their companions so far, and their names as the
  // directory spells them, in the order they were replaced.
  std::uint64_t replaced() const { return replaced_; }
  std::vector<std::string> replaced_names() const;

  // The originals, named as the program gave them, that another program changed, or held open,
  // while their replacements waited: each holds what that program wrote, and its companion is
  // gone.
  std::vector<Bytes> take_changed();

 private:
  // A companion written and closed, waiting to be synced and renamed over its data file.
  struct Replacement {
    os::Handle written;  // the companion
    std::string from;    // host paths
    std::string to;
    Location from_where;  // the same names as the drive table resolved them
    Location to_where;
    Bytes original;
    ReadOriginal read;  // the data file as it was read, still open when the read kept it so
    std::optional<os::FileStamp> placed;  // the companion as it was synced
    ContentDigests digests;               // recorded with its original, where that is kept
    bool synced = false;
    bool kept = false;  // its original is kept in the backup folder
    bool renamed = false;
    std::exception_ptr failure = nullptr;  // what its sync or swap raised; it stays as that left it
    std::exception_ptr noting = nullptr;   // what noting its new names raised, once swapped

    const std::string& directory() const { return DriveTable::host_directory(to_where); }
    const std::string& from_leaf() const { return from_where.leaf; }
    const std::string& to_leaf() const { return to_where.leaf; }
    // For explanations, made only when one is given.
    std::string shown() const;
    std::string shown_directory() const;
  };

  // Replaces the waiting companions, or the first `most` of them; the others keep waiting.
  void commit(ErrorAddress at, std::size_t most = static_cast<std::size_t>(-1));
  // Gives a put-back its original's mode and times.
  void give(ErrorAddress at, Replacement& r, const RestoredAttributes& restored);
  // Whether a full first group waits for the check before the first change (see there).
  bool first_group_waits();
  // Removes the waiting companions, their originals untouched.
  void discard_waiting() noexcept;
  // Makes every companion of the group durable; `done` tells which one a failure concerns.
  void sync_group(std::size_t& done);
  void keep_originals();
  // Syncs each directory in which a replacement was made since the last time.
  void sync_directories(ErrorAddress at);
  // Takes back the second names of the originals that were not replaced after all, so that
  // none is left with two names.
  void forget_unreplaced() noexcept;
  // Swaps every companion of the group in, several at a time, and gives each one's outcome; a
  // swap that raised keeps what it raised as its failure. Each swap touches its own names only,
  // and notes them in the directory index at once, which needs no order (note_names). What the
  // run keeps about them is noted afterwards, in the group's order (note_swap).
  std::vector<SwapOutcome> swap_group();
  void note_names(const Replacement& r, SwapOutcome outcome);
  void note_swap(Replacement& r, SwapOutcome outcome, std::vector<std::string>& kept_changing);
  // Looks in the table of processes, while the group's replaced files are still open here, for
  // a program that holds one replaced unseen open for writing, and notes it.
  void look_for_late_writers(ErrorAddress at);
  // Raises what look_for_late_writers noted (see sync_replaced_directories).
  void refuse_late_writers(ErrorAddress at);
  void close_later(Replacement& r);
  void close_now() noexcept;
  // Closes the replaced group's descriptors on a thread of its own (and its helpers, for a
  // group of large files), once the one before has finished: closing them frees the files they
  // replaced, which takes the kernel a while that the run spends filling the next group
  // meanwhile.
  void close_in_background();
  // Waits until the descriptors handed to the closing thread are closed.
  void finish_closing() noexcept;
  // The original of a replacement that did not read it, as it is now.
  ReadOriginal look_up(ErrorAddress at, const std::string& path, const Location& where);
  // The original opened and kept open, and signed on a file system served by a program.
  ReadOriginal kept_open(const std::string& path, const os::FileStamp& looked_up);

  os::FileSystem& system_;
  DriveTable& drives_;
  std::size_t group_size_;
  std::size_t most_ahead_;
  std::size_t most_awaiting_check_;  // replacements that may wait for the first change's check
  DiskRoom room_;
  std::mutex room_mutex_;  // taken by every use of room_
  std::vector<Replacement> pending_;
  // The group's descriptors, replaced and to be closed, in pieces (close_later).
  std::vector<std::vector<os::Handle>> closing_;
  std::uint64_t closing_bytes_ = 0;  // the replaced bytes of the last piece
  std::thread closer_;               // closing the last group's, if it has not finished
  WorkerPool swappers_;              // helpers kept for the swaps of every group
  std::function<void()> first_change_check_;
  std::function<bool()> first_change_at_once_;
  std::set<std::string> replaced_directories_;
  std::vector<Bytes> changed_;
  // The files of the group replaced where the system could not tell whether another program
  // held them open, with their names, and their directory; what was found of them.
  std::vector<std::pair<os::FileKey, std::string>> unseen_;
  Location unseen_in_;
  std::string late_writers_;
  BackupFolder* backup_ = nullptr;
  ErrorAddress backup_at_{};
  std::uint64_t replaced_ = 0;
  ReplacedNames replaced_names_;
};

}  // namespace renumbra
