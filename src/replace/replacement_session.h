#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/digest.h"
#include "base/failure.h"
#include "host/commands/interpreter.h"
#include "host/files/prepared_replacement.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/worker_pool.h"
#include "replace/name_walk.h"
#include "replace/renumbering.h"
#include "replace/restore_plan.h"

namespace renumbra {

// Everything a run or a restore does to put files durably in the place of the data files of
// the current directory, the data directory: the lock against a second run, the checks before
// the first change, the backup of the originals, the room on the disk and the replacements
// themselves (each synced, then renamed over its data file in one step; one that another
// program changed meanwhile is left as that program made it). Every thread it needs is its
// own, and ends with it, but for a look at the files other programs hold, which nothing waits
// to end (a look held up in the kernel must not hold up the end of the run).
class ReplacementSession {
 public:
  ReplacementSession(os::FileSystem& system, DriveTable& drives);
  ReplacementSession(const ReplacementSession&) = delete;
  ReplacementSession& operator=(const ReplacementSession&) = delete;
  ~ReplacementSession();

  // Locks the current directory, the main directory, for this run until the session ends;
  // raises 75 when another run holds it, and 67 when the limit on open files is too low for
  // a run. Taken before anything is written there.
  void lock_main_directory(ErrorAddress at);
  // Locks the current directory, the data directory, for this run until the session ends;
  // raises 75 when another run holds it. Starts looking for the files other programs hold on
  // its disk meanwhile.
  void lock(ErrorAddress at);

  // From now on each data file is kept in a backup folder just before it is replaced; the
  // folder is made in the data directory with the first of them, its manifest naming the run's
  // two numbers. A failure there raises at `at`.
  void keep_originals(ErrorAddress at, Renumbering numbers);
  // Looks for the unfinished backup folder that an interrupted run left in the locked directory
  // (the newest one). One of a run with the same two numbers is taken up: every original from
  // now on is kept there, with or without keep_originals, and a data file whose second name is
  // its own original there may be rewritten (keeps_as_original). One of a run with other numbers
  // raises 75 at `at`, saying what to type to finish it or to put its originals back. With
  // kRemoved, the backup folders that a cut left there before their manifest was whole, which
  // hold no original, are removed first.
  enum class LeftEmpty { kKept, kRemoved };
  void take_up_unfinished_backup(ErrorAddress at, Renumbering numbers, LeftEmpty left_empty);
  // True when the file `where` leads to (`stamp`) has its second name in the backup folder taken
  // up, under its own name: it is the interrupted run's original, not another program's link.
  bool keeps_as_original(const Location& where, const os::FileStamp& stamp);
  // Marks the backup folder in use finished, once the run completed; nothing without one.
  void close_backup(ErrorAddress at);

  // Where each refusal of check is raised.
  struct CheckAddresses {
    ErrorAddress in_use;
    ErrorAddress unreplaceable;
    ErrorAddress foreign_owner;
  };
  // Before any file changes, for the names of the current directory that match `pattern` as a
  // listing shows them, told in this order: 75 at `in_use` when another program holds one of
  // those files open or locked (its writes would be lost); 75 at `unreplaceable` for one that is
  // a directory, a symbolic link, one of several names of a file, or a file with no write bit
  // for anyone, immutable or append-only; and 75 at `foreign_owner` when a replacement could not
  // be given a file's owner and group (a new file gets those of `new_file`). The locks are
  // checked just before the first data file changes, where the table of them is not at hand yet.
  // A look at the files held that has not come back within its bound is refused as 75 at
  // `in_use`, and a break request raises BreakRequest from any wait for one.
  void check(const CheckAddresses& at, const Bytes& pattern, const Bytes& new_file);
  // Makes the checks of the next check with the same `at` and `pattern` on what the listing
  // `new_file` holds looks up (for Interpreter::run_command), so that each data file is looked up
  // once; check then tells what they found, in its turn. REQUIRES: the listing lists every name
  // `pattern` names, in the current directory.
  Interpreter::ListingWatch check_as_listed(const CheckAddresses& at, const Bytes& pattern,
                                            const Bytes& new_file);
  // Only the first part of check, all of it at once.
  void check_in_use(ErrorAddress at, const NameWalk& names);

  // Makes sure that the disk of `companion` (where it will lie) has room for `length` bytes and
  // some to spare, completing waiting replacements first when it has not. Raises 61 when even then
  // it has not, before anything is written.
  void make_room(ErrorAddress at, const Location& companion, std::uint64_t length);

  // Takes the room for a companion of `length` bytes only when the last look at the disk, less
  // the companions taken since, shows it: false otherwise, and then make_room tells, once no
  // other companion is under way. May be called from the helpers that prepare data files
  // ahead. Throws SystemError.
  bool take_room_at_once(const Location& companion, std::uint64_t length);

  // How many data files may be prepared ahead of the one added next, on the helpers of
  // preparers(): none where the limit on open files leaves no handles for them, or where no
  // helper could be started.
  std::size_t most_prepared_ahead();
  // The helpers that prepare data files ahead, started at the first call and ended with the
  // session. REQUIRES: most_prepared_ahead() > 0.
  WorkAhead& preparers();

  // Queues the replacement; a full group is completed at once (see complete_waiting). Raises 53
  // when an original that was not read is missing. `digests`, of the data file as it was read
  // and of its replacement, are recorded with its original where originals are kept.
  void add(ErrorAddress at, PreparedReplacement replacement, ContentDigests digests = {});
  // Whether each data file's original is kept before it is replaced (keep_originals, or a
  // backup folder taken up): its replacement is then added with its digests.
  bool keeps_originals() const;

  // Completes every waiting replacement. Raises 75 for a data file that another program went
  // on changing while what it wrote was put back (the name holds the last copy of it).
  void complete_waiting(ErrorAddress at);
  // Completes every waiting replacement and syncs each directory in which one was made: only
  // then is every replacement certain to survive a power cut. Also at an early end. Every
  // replaced file is closed by then, and nothing of the replacements goes on. Then raises
  // 75 at `late_at` for a data file replaced while another program held it open for writing, as
  // far as the system shows it.
  void finish(ErrorAddress at, ErrorAddress late_at);
  // Gives the locked directory back the times it had when it was locked, where they moved (a
  // read may move its access time): a dry run then leaves no trace on it.
  void put_back_times(ErrorAddress at);

  // How many data files have been replaced so far, and which (named as the directory spells
  // them, in the order they were replaced).
  std::uint64_t replaced() const;
  std::vector<std::string> replaced_names() const;
  // The data files, named as the program gave them, that another program changed while their
  // replacements waited: each holds what that program wrote, and its companion is gone.
  std::vector<Bytes> take_changed();
  // How many replacements are completed together.
  std::size_t group_size() const;

  // The name of the backup folder this session made or took up; none before the first
  // replacement of a run that did not take one up.
  std::optional<std::string> backup_folder() const;
  // The name inside the current directory of `folder` (a host path, or a name there) when it
  // is a backup folder of it; raises 75 at `at` for any other folder.
  std::string backup_folder_here(ErrorAddress at, const std::string& folder);
  // Marks the backup folder `name` (in the current directory) finished when it is not, once
  // its originals are back: no later run takes it up.
  void close_restored_backup(ErrorAddress at, const std::string& name);
  // Checks the backup folder `name` (in the current directory) against its manifest, and each
  // data file it would put back against what the run made of it (restore_plan.h): raises 75 at
  // `at` with every refusal, before anything changes. Gives the originals to put back.
  RestorePlan plan_restore(ErrorAddress at, const std::string& name, LaterChanges later);
  // Queues the put-back of `original` as planned: as add does, its replacement given the
  // original's mode and modification time first. REQUIRES: plan_restore planned it.
  void add_put_back(ErrorAddress at, PreparedReplacement replacement, const std::string& original);

 private:
  struct Impl;  // the locks, checks, backup folder and batch behind the session
  std::unique_ptr<Impl> impl_;
};

}  // namespace renumbra
