#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/commands/interpreter.h"
#include "host/names/drives.h"
#include "host/names/short_name.h"
#include "os/file_system.h"
#include "os/worker_pool.h"
#include "replace/name_walk.h"

namespace renumbra {

// What is looked at for all listed data files before any of them is changed, so that a run
// that cannot keep its promise stops before it starts.
class DataFileChecks {
 public:
  using FileKey = os::FileKey;
  using Holder = os::Holder;
  using HeldFiles = std::map<FileKey, Holder>;

  // How long a look at the files other processes hold open or locked may take before the run
  // refuses to go on without it: it takes milliseconds, and more only when something of the
  // machine hangs.
  static constexpr std::chrono::milliseconds kLookBound{30000};

  DataFileChecks(os::FileSystem& system, DriveTable& drives,
                 std::chrono::milliseconds look_bound = kLookBound)
      : system_(system), drives_(drives), look_bound_(look_bound) {}
  DataFileChecks(const DataFileChecks&) = delete;
  DataFileChecks& operator=(const DataFileChecks&) = delete;

  // Raises 75 when another process holds one of the files open or locked
  // (FileSystem::files_held_open, files_locked, and open_elsewhere for a process no table
  // shows): its writes would go to the replaced file and be lost. The explanation names the
  // first such file, and the pid and the program where they can be seen. Missing
  // names are passed over. Each look at the files held is awaited for the look bound at most,
  // then refused (75); a break request ends the wait (BreakRequest).
  // Given the pattern the files match in the current directory, a table of locks that is still
  // being read is not waited for: refuse_locked_files makes that part of the check, just before
  // the first file changes, for the names of the directory that match the pattern.
  void refuse_files_in_use(ErrorAddress at, const NameWalk& names, const Bytes& pattern = {});

  // Raises 75, as refuse_files_in_use, for a file locked by another process, where that part of
  // the check was left for later; nothing when it was not. A table that cannot be read, or is
  // not read within the look bound, is raised as there, and a break request as there.
  void refuse_locked_files();
  // True when refuse_locked_files would not wait for the table of locks.
  bool locked_files_checked_at_once() const;

  // Starts reading the table of locks of the current directory's disk in the background for the
  // next refuse_files_in_use: the kernel hands it out only once every processor has passed a
  // quiet point, which takes milliseconds that the run can spend listing its files meanwhile. The
  // files other processes hold open on the current directory's disk are looked for meanwhile
  // too; that check then sees them as they were while the run listed its files. Each look runs
  // on a thread that nothing waits to end, so one held up in the kernel never holds up the end
  // of the run.
  void start_reading_locks();

  // One look at each name of the current directory that matches `pattern`, in the order of a
  // listing, serves three checks, told in this order whatever the files' order:
  // - given `in_use_at`, 75 there when another process holds one of those files open or locked,
  //   as refuse_files_in_use tells it (the table of locks may be left for refuse_locked_files);
  // - 75 at `at` for the first whose file cannot be replaced as it is: a directory; a symbolic
  //   link, also one that leads nowhere; a file of several names (hard links), which its
  //   replacement would part; one with no write bit for anyone, even for the superuser; one
  //   the system keeps from being rewritten (immutable or append-only). A file of two names
  //   whose other name `kept_as_original` owns (an interrupted run's original in its backup
  //   folder) is no obstacle;
  // - given `owners`, 75 at its address for the first plain file whose replacement could not be
  //   given the file's owner and group: a new file gets the owner and group of its `new_file`
  //   (a file this run created beside them, or kept in memory in a dry run), and only a
  //   privileged process may give another owner, or a group it is not a member of.
  // Pipes, sockets and devices are passed over, as a listing hides them.
  using KeptAsOriginal = std::function<bool(const Location&, const os::FileStamp&)>;
  struct OwnersCheck {
    ErrorAddress at;
    Bytes new_file;
  };
  void refuse_before_any_change(ErrorAddress at, const Bytes& pattern,
                                const KeptAsOriginal& kept_as_original,
                                const std::optional<ErrorAddress>& in_use_at = std::nullopt,
                                const std::optional<OwnersCheck>& owners = std::nullopt);

  // Makes the checks of refuse_before_any_change on what a listing of the current directory
  // looks up as it lists the files, so that each data file is looked up once: the next
  // refuse_before_any_change with the same `at` and `pattern` then only tells what they found.
  // The returned watch may be handed batches while the directory index is held: it needs
  // nothing of it. Nothing is raised meanwhile, and what the checks met waits for
  // refuse_before_any_change, which looks at every file itself where the listing's look-ups
  // cannot serve: no batch came, one came from another directory, a file has a second name
  // (which only a backup folder taken up after the listing may own), or the listing's own file
  // could not be looked at for the owners (a dry run keeps it in memory) or is not the file
  // `owners` names. REQUIRES: the listing hands over every name that `pattern` names.
  Interpreter::ListingWatch check_as_listed(
      ErrorAddress at, const Bytes& pattern,
      const std::optional<ErrorAddress>& in_use_at = std::nullopt,
      const std::optional<OwnersCheck>& owners = std::nullopt);

 private:
  // What the system tells of whether another process holds a plain file open
  // (FileSystem::open_elsewhere), or how asking failed.
  struct OpenProbe {
    os::OpenElsewhere open = os::OpenElsewhere::kCannotTell;
    std::optional<SystemError> failure;
    std::exception_ptr other;  // anything else raised, raised in its turn
  };
  // What the check of the files in use goes by: the files other processes hold, as their
  // tables show them, and whether each file's lease is to be asked as well.
  struct InUse {
    HeldFiles held;
    bool tables_read = false;
    bool leases_asked = false;
    // False when no file need be looked at.
    bool looked_for() const { return !held.empty() || leases_asked; }
  };
  // The current directory, where the data files lie, and its device.
  struct Here {
    Location directory;
    std::uint64_t device;
  };
  // Reads the tables of the disk of `here` (awaited as refuse_files_in_use says), leaving the
  // table of locks for later where `pattern` is given and it is not at hand yet. Throws
  // SystemError.
  InUse files_in_use(ErrorAddress at, const Here& here, const Bytes& pattern);
  // The same, raised as refuse_files_in_use raises; none where no file need be looked at. The
  // current directory is looked at unless it is `known`.
  std::optional<InUse> in_use_if_looked_for(ErrorAddress at, const Bytes& pattern,
                                            const Here* known);

  // The checks of refuse_before_any_change under way, from one batch of files to the next.
  struct EntriesCheck {
    ErrorAddress at{};
    Location here;
    KeptAsOriginal kept_as_original;
    std::optional<ErrorAddress> in_use_at;
    std::optional<InUse> in_use;
    std::optional<os::Ownership> given;  // where the owners are checked
    ErrorAddress foreign_at{};
    // The first of each refusal; a file in use is raised at once, as nothing comes before it.
    std::optional<Failure> unreplaceable;
    std::optional<Failure> foreign;
    bool protection_kept = true;
  };
  // Checks the files of a batch, in order, and what their look-ups found (kMissing for one not
  // there). Raises a file in use, and the first that cannot be replaced where nothing is in use.
  void check_batch(EntriesCheck& check, const std::vector<Location>& batch,
                   const std::vector<os::EntryStatus>& found);
  // Raises what a file's look-up or check met (a holder no table showed, met before, first).
  [[noreturn]] void raise_met_while_checking(const EntriesCheck& check, const SystemError& error);
  // Raises what the checks found, once every file was checked.
  void end_check(EntriesCheck& check);

  // The checks made on what a listing looks up (check_as_listed).
  struct ListedCheck {
    ListedCheck(const Bytes& asked_pattern, std::uint64_t on_device)
        : pattern(asked_pattern), data_files(asked_pattern), device(on_device) {}
    Bytes pattern;
    NamePattern data_files;
    std::uint64_t device;
    std::optional<Location> sample;  // the listing's own file, where the owners are checked
    EntriesCheck check;
    bool begun = false;
    bool redo = false;           // what was handed over cannot serve
    std::exception_ptr refusal;  // what the checks raised, to be raised in its turn
    bool complete(ErrorAddress asked_at, const Bytes& asked_pattern) const;
  };
  void check_listed(ListedCheck& listed, const std::string& directory,
                    const std::vector<std::string_view>& names,
                    const std::vector<os::EntryStatus>& found);
  // Reads the tables of the files held, and what a new file is given, at the first batch.
  void begin_listed(ListedCheck& listed);
  // True when `sample`, the name the listing's file was given, is the file that `owners` names,
  // as the directory index spells it now.
  bool is_listing_file(const Location& sample, const std::optional<OwnersCheck>& owners);
  // Raises 75 at `at` when the file found there is in use by another process, as `in_use` and
  // its `probe` tell.
  void refuse_if_in_use(ErrorAddress at, const InUse& in_use, const Location& where,
                        const os::EntryStatus& status, const OpenProbe& probe);
  // The probes of the batch where `in_use` asks each file's lease; empty ones otherwise.
  std::vector<OpenProbe> probes_for(const InUse& in_use, const std::vector<Location>& batch,
                                    const std::vector<os::EntryStatus>& found);
  // Why the file found there cannot be replaced as it is; empty when nothing stops it.
  std::string why_unreplaceable(ErrorAddress at, const Location& where, os::EntryStatus status,
                                const KeptAsOriginal& kept_as_original, bool& protection_kept);

  // The owner and group a new file beside `sample` gets. Throws SystemError.
  os::Ownership given_to_new_files(ErrorAddress at, const Location& sample);
  // The owner and group the replacements will be given, where that is to be checked: none for
  // a privileged process, which may give any.
  std::optional<os::Ownership> owners_given(const std::optional<OwnersCheck>& owners);
  // The refusal (75 at `at`) when the replacement of the file found there could not be given
  // its owner and group, new files being given `given`; none when it could.
  std::optional<Failure> foreign_owner(ErrorAddress at, const Location& where,
                                       const os::EntryStatus& status, const os::Ownership& given);

  // A data file the system tells another process holds open, though no table has shown it.
  struct UnseenHolder {
    Location where;
    os::EntryStatus status;
  };
  // The part of the check left until the table of locks is at hand.
  struct LaterCheck {
    ErrorAddress at;
    std::uint64_t device;
    Location directory;  // the data files' directory
    Bytes pattern;
    std::optional<UnseenHolder> held_unseen;  // refused unless the table names its holder
  };

  // The current directory. Raises 76 when it is gone; throws SystemError when it cannot be
  // looked at.
  Here current_directory(ErrorAddress at);
  // The same; none when it cannot be told now.
  std::optional<Here> current_directory_if_known();
  // True when the table of locks need not be waited for: it has been read, or it is read when
  // it is needed (its reader could not be started).
  bool lock_table_at_hand() const;
  // Hands each file to be looked at, as its name resolves, in order.
  using LocatedWalk = std::function<void(const std::function<void(Location)>& visit)>;
  using StatusVisit = std::function<void(const Location&, const os::EntryStatus&)>;
  // Hands each of the files that is there to `visit`, in order, with what lstat tells of it.
  // The files are looked up a batch at a time, each batch on several processors at once: a
  // check of every data file then costs about as much as the listing's own look-ups.
  void for_each_status(const LocatedWalk& files, const StatusVisit& visit);
  // The same a batch at a time: the files, and what lstat tells of each (kMissing for one that
  // is not there).
  using BatchVisit =
      std::function<void(const std::vector<Location>&, const std::vector<os::EntryStatus>&)>;
  void for_each_batch(const LocatedWalk& files, const BatchVisit& visit);
  // The files the names lead to, passing over those that are not there.
  LocatedWalk located(ErrorAddress at, const NameWalk& names);
  // The entries of `directory` (a directory's location) that match `pattern`, in the order of a
  // listing: spelled as the directory's own listing spells them, so they need no look-up.
  LocatedWalk entries_matching(const Location& directory, const Bytes& pattern) const;
  // The protection of the plain file found there: as its look-up told, else asked for, unless
  // its file system has been found to keep none (`kept` then turns false). A file that cannot be
  // asked raises what its open would; one gone since has none.
  std::optional<os::Protection> protection(ErrorAddress at, const Location& where,
                                           const os::EntryStatus& status, bool& kept);
  // Raises 75 when the file found there is among those held.
  void refuse_if_held(ErrorAddress at, const Location& where, const os::EntryStatus& status,
                      const HeldFiles& held);
  // Asks for each plain file of the batch on several processors at once: each asking opens the
  // file and asks for a lease, which takes a while on its own.
  std::vector<OpenProbe> probe_open_elsewhere(const std::vector<Location>& batch,
                                              const std::vector<os::EntryStatus>& found);
  // Raises 75 when the system tells (`probe`) that another process holds the plain file found
  // there open, though no table shows that process (one in another PID namespace), and when it
  // cannot tell while the tables could not be read (`tables_read` false: no /proc).
  void refuse_if_open_elsewhere(ErrorAddress at, const Location& where,
                                const os::EntryStatus& status, bool tables_read,
                                const OpenProbe& probe);
  // Raises 75 for the file met whose holder no table showed, where its refusal waits for the
  // table of locks: a refusal about to be told for a file after it, or for a check told after
  // this one, would come first otherwise.
  void refuse_unseen_holder_met();
  Failure held_unseen(ErrorAddress at, const std::string& shown);
  Failure untold(ErrorAddress at, const std::string& shown);
  // The files held open on the disk of `here`, and those locked on `device`: those looked for
  // in the background when they are of that disk. Raises as refuse_files_in_use.
  HeldFiles files_held_open(ErrorAddress at, const Here& here);
  HeldFiles files_locked(ErrorAddress at, std::uint64_t device);
  // The looks themselves, which need nothing of this object, for a thread of their own.
  std::function<HeldFiles()> open_look(const Here& here) const;
  std::function<HeldFiles()> locks_look(std::uint64_t device) const;
  // What `started` finds (or, where it is invalid, `look` started now), awaited in short
  // slices: a break request ends the wait (BreakRequest), and a look that has not come within
  // the bound is refused (75 at `at`, naming what was `looked_for`) rather than guessed. Where
  // no thread is to be had, `look` is made on this one.
  HeldFiles awaited(std::future<HeldFiles> started, const std::function<HeldFiles()>& look,
                    ErrorAddress at, const char* looked_for);
  Failure not_found_in_time(ErrorAddress at, const char* looked_for) const;

  os::FileSystem& system_;
  DriveTable& drives_;
  std::chrono::milliseconds look_bound_;
  WorkerPool probers_;  // helpers kept for the probes of every batch
  // The files held open and those locked on one disk, looked for since start_reading_locks.
  std::uint64_t device_ = 0;
  std::future<HeldFiles> open_;
  std::future<HeldFiles> locks_;
  std::optional<LaterCheck> later_;
  std::optional<ListedCheck> listed_;
};

// "pid PID, PROGRAM" for a program that holds a file, as the table of processes names it; none
// where the system does not tell its pid.
std::optional<std::string> pid_and_program(os::FileSystem& system, const os::Holder& holder);

}  // namespace renumbra
