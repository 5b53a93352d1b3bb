#include "replace/data_file_checks.h"

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "host/files/refusals.h"
#include "host/names/short_name.h"
#include "os/break_key.h"
#include "os/error_map.h"

namespace renumbra {

namespace {

using FileKey = DataFileChecks::FileKey;
using HeldFiles = DataFileChecks::HeldFiles;

// Where the holders of files are looked for, for the explanation of a failure to look.
constexpr const char* kHoldersShown = "/proc";

// The names looked up together by a check: enough to keep every processor busy, few enough that
// a directory of any size costs little memory.
constexpr std::size_t kNamesLookedUpTogether = 1024;

// Whether another program holds a file open is asked on helpers once there are enough files:
// at least 64 for each thread, up to eight threads, each taking 16 files at a time.
constexpr WorkSharing kProbeSharing{64, 8, 16};

// Why the file found at `where` cannot be replaced as it is, as far as its look-up tells;
// empty when nothing there stops it. Its path is shown only in a refusal: it is made for every
// data file checked.
std::string unreplaceable_because(const Location& where, const os::EntryStatus& status) {
  if (status.kind == os::Kind::kDirectory) return directory_not_file(DriveTable::shown_path(where));
  if (status.kind == os::Kind::kLink) return symbolic_link(DriveTable::shown_path(where));
  if (status.kind != os::Kind::kFile) return "";
  if (status.names > 1) return several_names(DriveTable::shown_path(where), status.names);
  if ((status.mode & 0222) == 0) return no_write_bit(DriveTable::shown_path(where));
  return "";
}

std::string protected_because(const Location& where, std::optional<os::Protection> protection) {
  if (protection == os::Protection::kImmutable) {
    return DriveTable::shown_path(where) +
           " is immutable (chattr +i), which not even the superuser may replace; clear the flag "
           "(chattr -i) if it is to be renumbered";
  }
  if (protection == os::Protection::kAppendOnly) {
    return DriveTable::shown_path(where) +
           " is append-only (chattr +a), which may only grow, not be rewritten; clear the flag "
           "(chattr -a) if it is to be renumbered";
  }
  return "";
}

// Adds the locked files to those held; a file already held open keeps that.
void add_locked(HeldFiles& held, const HeldFiles& locked) {
  held.insert(locked.begin(), locked.end());
}

constexpr const char* kOpenLookedFor = "the files other programs hold open";
constexpr const char* kLocksLookedFor = "the files other programs hold locked";

// How often a wait for a look looks at a break request.
constexpr std::chrono::milliseconds kBreakSlice{100};

// Starts `look` on a thread of its own that takes no signal, so that the break key still
// reaches the run's own thread, and that nobody waits to end: a look held up in the kernel (by
// a disk that does not answer) must not hold up the end of the run. What it finds, or raises,
// comes through the future; an invalid one when no thread is to be had.
std::future<HeldFiles> look_in_background(std::function<HeldFiles()> look) {
  std::promise<HeldFiles> answer;
  std::future<HeldFiles> found = answer.get_future();
  try {
    start_without_signals([&] {
      std::thread([answer = std::move(answer), look = std::move(look)]() mutable {
        try {
          answer.set_value(look());
        } catch (...) {
          answer.set_exception(std::current_exception());
        }
      }).detach();
    });
  } catch (const std::system_error&) {
    return {};
  }
  return found;
}

// An entry of `directory` that its listing holds, named `leaf`.
Location listed_entry(const Location& directory, std::string_view leaf) {
  Location where = directory;
  where.leaf = leaf;
  where.exists = true;
  return where;
}

}  // namespace

void DataFileChecks::start_reading_locks() {
  if (!system_.lists_holders()) return;
  std::optional<Here> here = current_directory_if_known();
  if (!here) return;
  device_ = here->device;
  locks_ = look_in_background(locks_look(here->device));
  open_ = look_in_background(open_look(*here));
}

DataFileChecks::Here DataFileChecks::current_directory(ErrorAddress at) {
  Location directory = drives_.locate(at, ".");
  std::optional<os::Status> here =
      system_.status_of(drives_.host_directory(directory), os::Links::kFollowed);
  if (!here) throw Failure(kPathNotFound, at, "path not found: " + drives_.shown_path(directory));
  return {std::move(directory), here->stamp.device};
}

std::optional<DataFileChecks::Here> DataFileChecks::current_directory_if_known() {
  try {
    return current_directory(ErrorAddress::kDataFileInUse);
  } catch (const Failure&) {
    // The check itself tells what is wrong with the directory.
  } catch (const SystemError&) {
    // As above.
  }
  return std::nullopt;
}

std::function<HeldFiles()> DataFileChecks::open_look(const Here& here) const {
  return [&system = system_, directory = drives_.host_directory(here.directory)] {
    return system.files_held_open(directory);
  };
}

std::function<HeldFiles()> DataFileChecks::locks_look(std::uint64_t device) const {
  return [&system = system_, device] { return system.files_locked(device); };
}

HeldFiles DataFileChecks::awaited(std::future<HeldFiles> started,
                                  const std::function<HeldFiles()>& look, ErrorAddress at,
                                  const char* looked_for) {
  if (!started.valid()) started = look_in_background(look);
  if (!started.valid()) return look();  // no thread to be had: looked at here and now
  auto deadline = std::chrono::steady_clock::now() + look_bound_;
  while (started.wait_for(kBreakSlice) != std::future_status::ready) {
    if (break_requested()) throw BreakRequest{};
    if (std::chrono::steady_clock::now() >= deadline) throw not_found_in_time(at, looked_for);
  }
  return started.get();
}

Failure DataFileChecks::not_found_in_time(ErrorAddress at, const char* looked_for) const {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(look_bound_).count();
  return Failure(kAccessRefused, at,
                 "access refused: " + std::string(looked_for) + " were not found within " +
                     std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
                     " (reading " + kHoldersShown +
                     " did not come back), so whether one is a data file cannot be told; "
                     "nothing was changed: end the program or the mount that hangs (ps shows a "
                     "process stuck in the kernel in state D), then run again");
}

HeldFiles DataFileChecks::files_held_open(ErrorAddress at, const Here& here) {
  std::future<HeldFiles> started;
  if (device_ == here.device) started = std::move(open_);
  return awaited(std::move(started), open_look(here), at, kOpenLookedFor);
}

HeldFiles DataFileChecks::files_locked(ErrorAddress at, std::uint64_t device) {
  std::future<HeldFiles> started;
  if (device_ == device) started = std::move(locks_);
  return awaited(std::move(started), locks_look(device), at, kLocksLookedFor);
}

DataFileChecks::InUse DataFileChecks::files_in_use(ErrorAddress at, const Here& here,
                                                   const Bytes& pattern) {
  // The data files lie in the current directory, on its device: only what is held there can be
  // one of them, and where nothing is, no file need be looked at.
  InUse in_use;
  // Where the system keeps no tables of holders, only the lease of each file can tell.
  in_use.tables_read = system_.lists_holders();
  try {
    if (in_use.tables_read) {
      in_use.held = files_held_open(at, here);
      if (lock_table_at_hand() || pattern.empty()) {
        add_locked(in_use.held, files_locked(at, here.device));
      } else {
        later_ = LaterCheck{at, here.device, here.directory, pattern, {}};
      }
    }
  } catch (const SystemError& error) {
    // No /proc: only the lease of each file can tell.
    if (os::cause_of(error) != os::Cause::kNotFound) throw;
    in_use.tables_read = false;
    later_.reset();
  }
  // A table that shows every process leaves no holder unseen; elsewhere only the lease of each
  // file can tell of one in another container.
  in_use.leases_asked = !in_use.tables_read || !system_.sees_every_process();
  return in_use;
}

std::vector<DataFileChecks::OpenProbe> DataFileChecks::probes_for(
    const InUse& in_use, const std::vector<Location>& batch,
    const std::vector<os::EntryStatus>& found) {
  if (!in_use.leases_asked) return std::vector<OpenProbe>(batch.size());
  return probe_open_elsewhere(batch, found);
}

void DataFileChecks::refuse_if_in_use(ErrorAddress at, const InUse& in_use, const Location& where,
                                      const os::EntryStatus& status, const OpenProbe& probe) {
  try {
    refuse_if_held(at, where, status, in_use.held);
    if (in_use.leases_asked) refuse_if_open_elsewhere(at, where, status, in_use.tables_read, probe);
  } catch (const SystemError& error) {
    refuse_unseen_holder_met();
    raise_system_failure(at, error, kHoldersShown);
  } catch (const Failure&) {
    refuse_unseen_holder_met();
    throw;
  }
}

void DataFileChecks::refuse_unseen_holder_met() {
  if (!later_ || !later_->held_unseen) return;
  LaterCheck check = std::move(*later_);
  later_.reset();
  throw held_unseen(check.at, drives_.shown_path(check.held_unseen->where));
}

void DataFileChecks::refuse_files_in_use(ErrorAddress at, const NameWalk& names,
                                         const Bytes& pattern) {
  try {
    InUse in_use = files_in_use(at, current_directory(at), pattern);
    if (!in_use.looked_for()) return;
    for_each_batch(located(at, names), [&](const std::vector<Location>& batch,
                                           const std::vector<os::EntryStatus>& found) {
      std::vector<OpenProbe> probes = probes_for(in_use, batch, found);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (found[i].kind != os::Kind::kMissing) {
          refuse_if_in_use(at, in_use, batch[i], found[i], probes[i]);
        }
      }
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, kHoldersShown);
  }
}

std::vector<DataFileChecks::OpenProbe> DataFileChecks::probe_open_elsewhere(
    const std::vector<Location>& batch, const std::vector<os::EntryStatus>& found) {
  std::vector<std::string> paths(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (found[i].kind == os::Kind::kFile) paths[i] = drives_.host_path(batch[i]);
  }
  std::vector<OpenProbe> probes(batch.size());
  probers_.share(batch.size(), kProbeSharing, [&](std::size_t i) {
    if (paths[i].empty()) return;
    try {
      probes[i].open = system_.open_elsewhere(paths[i]);
    } catch (const SystemError& error) {
      probes[i].failure = error;
    } catch (...) {
      probes[i].other = std::current_exception();
    }
  });
  return probes;
}

void DataFileChecks::refuse_if_open_elsewhere(ErrorAddress at, const Location& where,
                                              const os::EntryStatus& status, bool tables_read,
                                              const OpenProbe& probe) {
  if (status.kind != os::Kind::kFile) return;
  if (probe.other) std::rethrow_exception(probe.other);
  os::OpenElsewhere open = probe.open;
  if (probe.failure) {
    os::Cause cause = os::cause_of(*probe.failure);
    // Gone or replaced since its look-up: the run passes it over or finds it changed. One this
    // user may not read is left to the table of processes.
    if (cause == os::Cause::kNotFound || cause == os::Cause::kLink) return;
    if (cause != os::Cause::kDenied) {
      raise_system_failure(at, *probe.failure, drives_.shown_path(where));
    }
  }
  if (open == os::OpenElsewhere::kCannotTell && !tables_read) {
    throw untold(at, drives_.shown_path(where));
  }
  if (open != os::OpenElsewhere::kYes) return;
  // The table of locks, still being read, may name the holder: the refusal waits for it.
  if (later_) {
    if (!later_->held_unseen) later_->held_unseen = UnseenHolder{where, status};
    return;
  }
  throw held_unseen(at, drives_.shown_path(where));
}

Failure DataFileChecks::untold(ErrorAddress at, const std::string& shown) {
  return Failure(kAccessRefused, at,
                 "access refused: whether another program holds " + shown +
                     " open cannot be told: " + kHoldersShown +
                     " is not there to show it, and the system grants this run no lease on the "
                     "file (it grants one only to the file's owner, on a local file system); "
                     "nothing was changed: mount /proc, or run as the file's owner, then run "
                     "again");
}

Failure DataFileChecks::held_unseen(ErrorAddress at, const std::string& shown) {
  return Failure(kAccessRefused, at,
                 "access refused: " + shown +
                     " is held open by another program that cannot be seen from here (the "
                     "system refuses this run the file alone, and names no holder: one in "
                     "another container, say); what it writes would be lost: stop it first, "
                     "then run again");
}

bool DataFileChecks::locked_files_checked_at_once() const {
  return !later_ || lock_table_at_hand();
}

bool DataFileChecks::lock_table_at_hand() const {
  return !locks_.valid() || locks_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void DataFileChecks::refuse_locked_files() {
  if (!later_) return;
  LaterCheck check = std::move(*later_);
  later_.reset();
  try {
    HeldFiles held = files_locked(check.at, check.device);
    if (!held.empty()) {
      for_each_status(entries_matching(check.directory, check.pattern),
                      [&](const Location& where, const os::EntryStatus& status) {
                        refuse_if_held(check.at, where, status, held);
                      });
    }
    if (check.held_unseen) {
      throw held_unseen(check.at, drives_.shown_path(check.held_unseen->where));
    }
  } catch (const SystemError& error) {
    raise_system_failure(check.at, error, kHoldersShown);
  }
}

DataFileChecks::LocatedWalk DataFileChecks::entries_matching(const Location& directory,
                                                             const Bytes& pattern) const {
  return [this, directory,
          data_files = NamePattern(pattern)](const std::function<void(Location)>& visit) {
    drives_.index().for_each_name(drives_.host_directory(directory), [&](std::string_view listed) {
      if (data_files.names(listed)) visit(listed_entry(directory, listed));
    });
  };
}

DataFileChecks::LocatedWalk DataFileChecks::located(ErrorAddress at, const NameWalk& names) {
  return [this, at, &names](const std::function<void(Location)>& visit) {
    names([&](const Bytes& name) {
      // The listing gives the spelling; the look-up of the file itself tells it is still there.
      Location where = drives_.locate(at, name, Missing::kOpenTells);
      if (where.exists && !where.leaf.empty()) visit(std::move(where));
    });
  };
}

void DataFileChecks::refuse_before_any_change(ErrorAddress at, const Bytes& pattern,
                                              const KeptAsOriginal& kept_as_original,
                                              const std::optional<ErrorAddress>& in_use_at,
                                              const std::optional<OwnersCheck>& owners) {
  if (listed_ && listed_->sample && !is_listing_file(*listed_->sample, owners)) {
    listed_->redo = true;
  }
  if (listed_ && listed_->complete(at, pattern)) {
    std::exception_ptr refusal = listed_->refusal;
    EntriesCheck check = std::move(listed_->check);
    listed_.reset();
    if (refusal) std::rethrow_exception(refusal);
    return end_check(check);
  }
  listed_.reset();
  // What the listing's check met waits no more: this check tells it anew.
  later_.reset();
  EntriesCheck check;
  check.at = at;
  check.kept_as_original = kept_as_original;
  check.in_use_at = in_use_at;
  if (in_use_at) check.in_use = in_use_if_looked_for(*in_use_at, pattern, nullptr);
  check.given = owners_given(owners);
  if (owners) check.foreign_at = owners->at;
  check.here = drives_.locate(at, ".");
  try {
    for_each_batch(
        entries_matching(check.here, pattern),
        [&](const std::vector<Location>& batch, const std::vector<os::EntryStatus>& found) {
          check_batch(check, batch, found);
        });
  } catch (const SystemError& error) {
    raise_met_while_checking(check, error);
  }
  end_check(check);
}

Interpreter::ListingWatch DataFileChecks::check_as_listed(
    ErrorAddress at, const Bytes& pattern, const std::optional<ErrorAddress>& in_use_at,
    const std::optional<OwnersCheck>& owners) {
  listed_.reset();
  // What needs the directory index is found now: the listing holds the index while it hands
  // its entries over.
  std::optional<Here> here = current_directory_if_known();
  if (!here) return {};
  ListedCheck& listed = listed_.emplace(pattern, here->device);
  listed.check.at = at;
  listed.check.here = here->directory;
  listed.check.in_use_at = in_use_at;
  listed.check.kept_as_original = [this](const Location&, const os::FileStamp&) {
    // Only the backup folder taken up after the listing may own a second name.
    listed_->redo = true;
    return false;
  };
  if (owners && !system_.privileged()) {
    listed.check.foreign_at = owners->at;
    listed.sample = here->directory;
    listed.sample->leaf = owners->new_file;
  }
  return [this](const std::string& directory, const std::vector<std::string_view>& names,
                const std::vector<os::EntryStatus>& found) {
    if (listed_) check_listed(*listed_, directory, names, found);
  };
}

void DataFileChecks::check_listed(ListedCheck& listed, const std::string& directory,
                                  const std::vector<std::string_view>& names,
                                  const std::vector<os::EntryStatus>& found) {
  if (listed.redo || listed.refusal) return;
  if (directory != DriveTable::host_directory(listed.check.here)) {
    listed.redo = true;
    return;
  }
  try {
    if (!listed.begun) begin_listed(listed);
    if (listed.redo) return;
    // A listing hands over more names at a time than a check holds: each is checked in pieces.
    std::vector<Location> batch;
    std::vector<os::EntryStatus> statuses;
    auto check_piece = [&] {
      try {
        check_batch(listed.check, batch, statuses);
      } catch (const SystemError& error) {
        raise_met_while_checking(listed.check, error);
      }
      batch.clear();
      statuses.clear();
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!listed.data_files.names(names[i])) continue;
      batch.push_back(listed_entry(listed.check.here, names[i]));
      statuses.push_back(found[i]);
      if (batch.size() == kNamesLookedUpTogether) check_piece();
    }
    if (!batch.empty()) check_piece();
  } catch (...) {
    listed.refusal = std::current_exception();
  }
}

void DataFileChecks::begin_listed(ListedCheck& listed) {
  listed.begun = true;
  if (listed.check.in_use_at) {
    Here here{listed.check.here, listed.device};
    listed.check.in_use = in_use_if_looked_for(*listed.check.in_use_at, listed.pattern, &here);
  }
  if (listed.sample) {
    // The listing's own file is new beside the data files; where it cannot be looked at yet (a
    // dry run keeps it in memory), the check looks again itself. That it is the listing's file
    // is made sure of once the index may be asked (is_listing_file).
    std::optional<os::Status> fresh =
        system_.status_of(drives_.host_path(*listed.sample), os::Links::kNotFollowed);
    if (!fresh) {
      listed.redo = true;
      return;
    }
    listed.check.given = fresh->ownership;
  }
}

bool DataFileChecks::is_listing_file(const Location& sample,
                                     const std::optional<OwnersCheck>& owners) {
  if (!owners) return false;
  try {
    Location listing = drives_.locate(owners->at, owners->new_file);
    return drives_.host_path(listing) == drives_.host_path(sample);
  } catch (const Failure&) {
    // The check itself tells what is wrong with it.
    return false;
  }
}

bool DataFileChecks::ListedCheck::complete(ErrorAddress asked_at,
                                           const Bytes& asked_pattern) const {
  return begun && !redo && asked_at == check.at && asked_pattern == pattern;
}

std::optional<DataFileChecks::InUse> DataFileChecks::in_use_if_looked_for(ErrorAddress at,
                                                                          const Bytes& pattern,
                                                                          const Here* known) {
  try {
    InUse in_use = files_in_use(at, known ? *known : current_directory(at), pattern);
    if (in_use.looked_for()) return in_use;
  } catch (const SystemError& error) {
    raise_system_failure(at, error, kHoldersShown);
  }
  return std::nullopt;
}

void DataFileChecks::check_batch(EntriesCheck& check, const std::vector<Location>& batch,
                                 const std::vector<os::EntryStatus>& found) {
  std::vector<OpenProbe> probes;
  if (check.in_use) probes = probes_for(*check.in_use, batch, found);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Location& where = batch[i];
    os::EntryStatus status = found[i];
    // What a listing shows: a pipe, a socket or a device is passed over.
    if (status.kind == os::Kind::kMissing || status.kind == os::Kind::kOther) continue;
    if (check.in_use) refuse_if_in_use(*check.in_use_at, *check.in_use, where, status, probes[i]);
    if (check.unreplaceable) continue;
    std::string why =
        why_unreplaceable(check.at, where, status, check.kept_as_original, check.protection_kept);
    if (!why.empty()) {
      check.unreplaceable = Failure(kAccessRefused, check.at, "access refused: " + why);
      if (!check.in_use) throw *check.unreplaceable;
      continue;
    }
    // Only a plain file is replaced; any other entry the listing shows is refused above.
    if (check.given && !check.foreign && status.kind == os::Kind::kFile) {
      check.foreign = foreign_owner(check.foreign_at, where, status, *check.given);
    }
  }
}

void DataFileChecks::raise_met_while_checking(const EntriesCheck& check, const SystemError& error) {
  refuse_unseen_holder_met();
  raise_system_failure(check.at, error, drives_.shown_path(check.here));
}

void DataFileChecks::end_check(EntriesCheck& check) {
  if (check.unreplaceable || check.foreign) refuse_unseen_holder_met();
  if (check.unreplaceable) throw *check.unreplaceable;
  if (check.foreign) throw *check.foreign;
}

std::string DataFileChecks::why_unreplaceable(ErrorAddress at, const Location& where,
                                              os::EntryStatus status,
                                              const KeptAsOriginal& kept_as_original,
                                              bool& protection_kept) {
  os::FileStamp stamp;
  stamp.device = status.device;
  stamp.inode = status.inode;
  if (status.kind == os::Kind::kFile && status.names == 2 && kept_as_original(where, stamp)) {
    status.names = 1;
  }
  std::string why = unreplaceable_because(where, status);
  if (why.empty() && status.kind == os::Kind::kFile) {
    why = protected_because(where, protection(at, where, status, protection_kept));
  }
  return why;
}

std::optional<os::Protection> DataFileChecks::protection(ErrorAddress at, const Location& where,
                                                         const os::EntryStatus& status,
                                                         bool& kept) {
  if (status.protection || !kept) return status.protection;
  try {
    std::optional<os::Protection> asked = system_.protection_of(drives_.host_path(where));
    kept = asked.has_value();
    return asked;
  } catch (const SystemError& error) {
    // Gone since it was looked up: the run passes it over.
    if (os::cause_of(error) == os::Cause::kNotFound) return std::nullopt;
    raise_system_failure(at, error, drives_.shown_path(where));
  }
}

void DataFileChecks::for_each_status(const LocatedWalk& files, const StatusVisit& visit) {
  for_each_batch(
      files, [&](const std::vector<Location>& batch, const std::vector<os::EntryStatus>& found) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
          if (found[i].kind != os::Kind::kMissing) visit(batch[i], found[i]);
        }
      });
}

void DataFileChecks::for_each_batch(const LocatedWalk& files, const BatchVisit& visit) {
  std::vector<Location> batch;
  auto look_up_batch = [&] {
    if (batch.empty()) return;
    std::vector<std::string_view> leaves;
    leaves.reserve(batch.size());
    for (const Location& where : batch) leaves.push_back(where.leaf);
    std::vector<os::EntryStatus> found =
        system_.statuses_in(drives_.host_directory(batch.front()), leaves, os::Links::kNotFollowed);
    visit(batch, found);
    batch.clear();
  };
  files([&](Location where) {
    if (!batch.empty() && drives_.host_directory(batch.front()) != drives_.host_directory(where)) {
      look_up_batch();
    }
    batch.push_back(std::move(where));
    if (batch.size() == kNamesLookedUpTogether) look_up_batch();
  });
  look_up_batch();
}

std::optional<std::string> pid_and_program(os::FileSystem& system, const os::Holder& holder) {
  if (holder.pid == "-1") return std::nullopt;
  return "pid " + holder.pid + ", " + system.program_of(holder.pid);
}

void DataFileChecks::refuse_if_held(ErrorAddress at, const Location& where,
                                    const os::EntryStatus& status, const HeldFiles& held) {
  auto found = held.find({status.device, status.inode});
  if (found == held.end()) return;
  const Holder& holder = found->second;
  std::string who =
      pid_and_program(system_, holder).value_or("a process whose pid the kernel does not tell");
  throw Failure(kAccessRefused, at,
                "access refused: " + drives_.shown_path(where) + " is in use by another program (" +
                    who + ", " + holder.how +
                    "); what it writes would be lost: stop it first, then run again");
}

os::Ownership DataFileChecks::given_to_new_files(ErrorAddress at, const Location& sample) {
  // A dry run keeps its files in memory: the system's rule tells what one made on the disk would
  // be given.
  if (drives_.kept_in_memory(sample)) {
    return system_.fresh_ownership(drives_.host_directory(sample));
  }
  std::optional<os::Status> fresh =
      system_.status_of(drives_.host_path(sample), os::Links::kNotFollowed);
  if (!fresh) throw Failure(kFileNotFound, at, "file not found: " + drives_.shown_path(sample));
  return fresh->ownership;
}

std::optional<os::Ownership> DataFileChecks::owners_given(
    const std::optional<OwnersCheck>& owners) {
  if (!owners || system_.privileged()) return std::nullopt;
  Location sample = drives_.locate(owners->at, owners->new_file);
  try {
    return given_to_new_files(owners->at, sample);
  } catch (const SystemError& error) {
    raise_system_failure(owners->at, error, drives_.shown_path(sample));
  }
}

std::optional<Failure> DataFileChecks::foreign_owner(ErrorAddress at, const Location& where,
                                                     const os::EntryStatus& status,
                                                     const os::Ownership& given) {
  bool owner_given = status.owner == given.owner;
  bool group_given = status.group == given.group || system_.member_of(status.group);
  if (owner_given && group_given) return std::nullopt;
  return Failure(kAccessRefused, at,
                 "access refused: " + drives_.shown_path(where) + " belongs to user " +
                     std::to_string(status.owner) + " and group " + std::to_string(status.group) +
                     ", which this user (" + std::to_string(system_.user()) +
                     ") cannot give its replacement; run as its owner or as root");
}

}  // namespace renumbra
