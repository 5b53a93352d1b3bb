#include "replace/data_file_checks.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "host/names/short_name.h"
#include "os/break_key.h"
#include "os/error_map.h"

namespace renumbra {

namespace {

using FileKey = DataFileChecks::FileKey;
using Holder = DataFileChecks::Holder;

// Where the holders of files are looked for, for the explanation of a failure to look.
constexpr const char* kHoldersShown = "/proc";

// The names looked up together by a check: enough to keep every processor busy, few enough that
// a directory of any size costs little memory.
constexpr std::size_t kNamesLookedUpTogether = 1024;

// Adds the locked files to those held; a file already held open keeps that.
void add_locked(std::map<FileKey, Holder>& held, const std::map<FileKey, Holder>& locked) {
  held.insert(locked.begin(), locked.end());
}

}  // namespace

void DataFileChecks::start_reading_locks() {
  std::optional<Here> here = current_directory_if_known();
  if (!here) return;
  device_ = here->device;
  // The readers take no signal, so that the break key still interrupts the run's own waits.
  start_without_signals([&] {
    try {
      locks_ = std::async(std::launch::async,
                          [this, device = here->device] { return system_.files_locked(device); });
      open_ = std::async(std::launch::async,
                         [this, directory = drives_.host_directory(here->directory)] {
                           return system_.files_held_open(directory);
                         });
    } catch (const std::system_error&) {
      // No thread to be had: what is missing is looked at when it is needed.
    }
  });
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

std::map<FileKey, Holder> DataFileChecks::files_locked(std::uint64_t device) {
  if (locks_.valid() && device_ == device) return locks_.get();
  return system_.files_locked(device);
}

void DataFileChecks::refuse_files_in_use(ErrorAddress at, const NameWalk& names,
                                         const Bytes& pattern) {
  try {
    // The data files lie in the current directory, on its device: only what is held there can
    // be one of them, and where nothing is, no file need be looked at.
    auto [directory, device] = current_directory(at);
    std::map<FileKey, Holder> held =
        open_.valid() && device_ == device
            ? open_.get()
            : system_.files_held_open(drives_.host_directory(directory));
    if (lock_table_at_hand() || pattern.empty()) {
      add_locked(held, files_locked(device));
    } else {
      later_ = LaterCheck{at, device, drives_.host_directory(directory), pattern};
    }
    if (held.empty()) return;
    for_each_status(at, names, [&](const Location& where, const os::EntryStatus& status) {
      refuse_if_held(at, where, status, held);
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, kHoldersShown);
  }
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
    std::map<FileKey, Holder> held = files_locked(check.device);
    if (held.empty()) return;
    NamePattern data_files(check.pattern);
    NameWalk names = [&](const std::function<void(const Bytes&)>& visit) {
      drives_.index().for_each_name(check.directory, [&](std::string_view listed) {
        if (data_files.names(listed)) visit(Bytes(listed));
      });
    };
    for_each_status(check.at, names, [&](const Location& where, const os::EntryStatus& status) {
      refuse_if_held(check.at, where, status, held);
    });
  } catch (const SystemError& error) {
    raise_system_failure(check.at, error, kHoldersShown);
  }
}

void DataFileChecks::for_each_status(
    ErrorAddress at, const NameWalk& names,
    const std::function<void(const Location&, const os::EntryStatus&)>& visit) {
  std::vector<Location> batch;
  auto look_up_batch = [&] {
    if (batch.empty()) return;
    std::vector<std::string_view> leaves;
    leaves.reserve(batch.size());
    for (const Location& where : batch) leaves.push_back(where.leaf);
    std::vector<os::EntryStatus> found =
        system_.statuses_in(drives_.host_directory(batch.front()), leaves, os::Links::kNotFollowed);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (found[i].kind != os::Kind::kMissing) visit(batch[i], found[i]);
    }
    batch.clear();
  };
  names([&](const Bytes& name) {
    // The listing gives the spelling; the look-up of the file itself tells it is still there.
    Location where = drives_.locate(at, name, Missing::kOpenTells);
    if (!where.exists || where.leaf.empty()) return;
    if (!batch.empty() && drives_.host_directory(batch.front()) != drives_.host_directory(where)) {
      look_up_batch();
    }
    batch.push_back(std::move(where));
    if (batch.size() == kNamesLookedUpTogether) look_up_batch();
  });
  look_up_batch();
}

void DataFileChecks::refuse_if_held(ErrorAddress at, const Location& where,
                                    const os::EntryStatus& status,
                                    const std::map<FileKey, Holder>& held) {
  auto found = held.find({status.device, status.inode});
  if (found == held.end()) return;
  const Holder& holder = found->second;
  std::string who = holder.pid == "-1"
                        ? "a process whose pid the kernel does not tell"
                        : "pid " + holder.pid + ", " + system_.program_of(holder.pid);
  throw Failure(kAccessRefused, at,
                "access refused: " + drives_.shown_path(where) + " is in use by another program (" +
                    who + ", " + holder.how +
                    "); what it writes would be lost: stop it first, then run again");
}

void DataFileChecks::refuse_foreign_owners(ErrorAddress at, const NameWalk& names,
                                           const Bytes& new_file) {
  if (system_.privileged()) return;
  Location sample = drives_.locate(at, new_file);
  std::string shown = drives_.shown_path(sample);
  try {
    std::optional<os::Status> fresh =
        system_.status_of(drives_.host_path(sample), os::Links::kNotFollowed);
    if (!fresh) throw Failure(kFileNotFound, at, "file not found: " + shown);
    const os::Ownership& given = fresh->ownership;
    for_each_status(at, names, [&](const Location& where, const os::EntryStatus& status) {
      bool owner_given = status.owner == given.owner;
      bool group_given = status.group == given.group || system_.member_of(status.group);
      if (owner_given && group_given) return;
      throw Failure(kAccessRefused, at,
                    "access refused: " + drives_.shown_path(where) + " belongs to user " +
                        std::to_string(status.owner) + " and group " +
                        std::to_string(status.group) + ", which this user (" +
                        std::to_string(system_.user()) +
                        ") cannot give its replacement; run as its owner or as root");
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

}  // namespace renumbra
