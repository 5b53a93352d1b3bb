#include "replace/data_file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "host/names/short_name.h"
#include "os/break_key.h"
#include "os/error_map.h"
#include "os/posix_io.h"

namespace renumbra {

namespace {

using FileKey = DataFileChecks::FileKey;
using Holder = DataFileChecks::Holder;

bool is_process(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The whole of a small file of /proc. Throws SystemError.
std::string proc_text(const std::string& path) {
  std::string text;
  posix::Fd fd = posix::open_path(path, O_RDONLY);
  char buffer[4096];
  for (long n; (n = posix::read_some(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string program_name(const std::string& pid) {
  std::string name;
  try {
    name = proc_text("/proc/" + pid + "/comm");
  } catch (const SystemError&) {
    // Gone meanwhile, or not ours to inspect: the pid alone names it.
  }
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name.empty() ? "a program that may not be inspected" : name;
}

// The plain files on `device` that other processes hold open, each with the first process found
// holding it: the entries of every /proc/PID/fd. What it holds depends on the machine, not on
// the data files, so a large data directory costs nothing here.
void find_open(std::uint64_t device, std::map<FileKey, Holder>& held) {
  std::string self = std::to_string(::getpid());
  for (const std::string& pid : posix::directory_names("/proc")) {
    if (!is_process(pid) || pid == self) continue;
    std::string fds = "/proc/" + pid + "/fd";
    std::vector<std::string> entries;
    try {
      entries = posix::directory_names(fds);
    } catch (const SystemError& error) {
      if (error.err == ENOENT || error.err == EACCES || error.err == EPERM) continue;
      throw;  // too many open files, say: the check cannot be made
    }
    for (const std::string& entry : entries) {
      struct stat st {};
      if (::stat((fds + "/" + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          st.st_dev != device) {
        continue;
      }
      FileKey key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      held.emplace(key, Holder{pid, "open"});
    }
  }
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    std::size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// "MAJOR:MINOR:INODE" as the table of locks writes a file: the device in hexadecimal.
std::optional<FileKey> lock_file_key(const std::string& word) {
  std::size_t first = word.find(':');
  std::size_t second = word.find(':', first == std::string::npos ? first : first + 1);
  if (second == std::string::npos) return std::nullopt;
  unsigned major_number = 0, minor_number = 0;
  std::uint64_t inode = 0;
  const char* text = word.data();
  if (std::from_chars(text, text + first, major_number, 16).ec != std::errc() ||
      std::from_chars(text + first + 1, text + second, minor_number, 16).ec != std::errc() ||
      std::from_chars(text + second + 1, text + word.size(), inode).ec != std::errc()) {
    return std::nullopt;
  }
  return FileKey{static_cast<std::uint64_t>(makedev(major_number, minor_number)), inode};
}

// The files locked by other processes, from the kernel's table of locks: lines such as
// "1: POSIX  ADVISORY  WRITE 1234 08:02:131090 0 EOF" (blocked waiters add "->" after the
// number; an open file description lock shows pid -1). A file already held open keeps that.
void find_locks(const std::string& table, std::uint64_t device, std::map<FileKey, Holder>& held) {
  std::string self = std::to_string(::getpid());
  for (std::size_t at = 0; at < table.size();) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    std::vector<std::string> word = words_of(table.substr(at, end - at));
    at = end + 1;
    std::size_t first = word.size() > 1 && word[1] == "->" ? 2 : 1;
    if (word.size() < first + 5 || word[first + 3] == self) continue;
    std::optional<FileKey> key = lock_file_key(word[first + 4]);
    if (key && key->first == device)
      held.emplace(*key, Holder{word[first + 3], word[first] + " lock"});
  }
}

constexpr const char* kLockTable = "/proc/locks";

// The names looked up together by a check: enough to keep every processor busy, few enough that
// a directory of any size costs little memory.
constexpr std::size_t kNamesLookedUpTogether = 1024;

}  // namespace

void DataFileChecks::start_reading_locks() {
  std::optional<std::uint64_t> device = current_device();
  // The readers take no signal, so that the break key still interrupts the run's own waits.
  start_without_signals([&] {
    try {
      locks_ = std::async(std::launch::async, [] { return proc_text(kLockTable); });
      if (!device) return;
      open_device_ = *device;
      open_ = std::async(std::launch::async, [device = *device] {
        std::map<FileKey, Holder> held;
        find_open(device, held);
        return held;
      });
    } catch (const std::system_error&) {
      // No thread to be had: what is missing is looked at when it is needed.
    }
  });
}

DataFileChecks::Here DataFileChecks::current_directory(ErrorAddress at) {
  struct stat here {};
  Location directory = drives_.locate(at, ".");
  if (!posix::path_status(drives_.host_directory(directory), here)) {
    throw Failure(kPathNotFound, at, "path not found: " + drives_.shown_path(directory));
  }
  return {std::move(directory), static_cast<std::uint64_t>(here.st_dev)};
}

std::optional<std::uint64_t> DataFileChecks::current_device() {
  try {
    return current_directory(ErrorAddress::kDataFileInUse).device;
  } catch (const Failure&) {
    // The check itself tells what is wrong with the directory.
  } catch (const SystemError&) {
    // As above.
  }
  return std::nullopt;
}

void DataFileChecks::refuse_files_in_use(ErrorAddress at, const NameWalk& names,
                                         const Bytes& pattern) {
  try {
    // The data files lie in the current directory, on its device: only what is held there can
    // be one of them, and where nothing is, no file need be looked at.
    auto [directory, device] = current_directory(at);
    std::map<FileKey, Holder> held;
    if (open_.valid() && open_device_ == device) {
      held = open_.get();
    } else {
      find_open(device, held);
    }
    if (lock_table_at_hand() || pattern.empty()) {
      find_locks(locks_.valid() ? locks_.get() : proc_text(kLockTable), device, held);
    } else {
      later_ = LaterCheck{at, device, drives_.host_directory(directory), pattern};
    }
    if (held.empty()) return;
    for_each_status(at, names, [&](const Location& where, const posix::EntryStatus& status) {
      refuse_if_held(at, where, status, held);
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "/proc");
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
    std::map<FileKey, Holder> held;
    find_locks(locks_.get(), check.device, held);
    if (held.empty()) return;
    NamePattern data_files(check.pattern);
    NameWalk names = [&](const std::function<void(const Bytes&)>& visit) {
      drives_.index().for_each_name(check.directory, [&](std::string_view listed) {
        if (data_files.names(listed)) visit(Bytes(listed));
      });
    };
    for_each_status(check.at, names, [&](const Location& where, const posix::EntryStatus& status) {
      refuse_if_held(check.at, where, status, held);
    });
  } catch (const SystemError& error) {
    raise_system_failure(check.at, error, "/proc");
  }
}

void DataFileChecks::for_each_status(
    ErrorAddress at, const NameWalk& names,
    const std::function<void(const Location&, const posix::EntryStatus&)>& visit) {
  std::vector<Location> batch;
  auto look_up_batch = [&] {
    if (batch.empty()) return;
    std::vector<std::string_view> leaves;
    leaves.reserve(batch.size());
    for (const Location& where : batch) leaves.push_back(where.leaf);
    std::vector<posix::EntryStatus> found = posix::statuses_in(
        drives_.host_directory(batch.front()), leaves, posix::Links::kNotFollowed);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (found[i].kind != posix::EntryStatus::Kind::kMissing) visit(batch[i], found[i]);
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
                                    const posix::EntryStatus& status,
                                    const std::map<FileKey, Holder>& held) {
  auto found = held.find({status.device, status.inode});
  if (found == held.end()) return;
  const Holder& holder = found->second;
  std::string who = holder.pid == "-1" ? "a process whose pid the kernel does not tell"
                                       : "pid " + holder.pid + ", " + program_name(holder.pid);
  throw Failure(kAccessRefused, at,
                "access refused: " + drives_.shown_path(where) + " is in use by another program (" +
                    who + ", " + holder.how +
                    "); what it writes would be lost: stop it first, then run again");
}

void DataFileChecks::refuse_foreign_owners(ErrorAddress at, const NameWalk& names,
                                           const Bytes& new_file) {
  if (::geteuid() == 0) return;
  Location sample = drives_.locate(at, new_file);
  std::string shown = drives_.shown_path(sample);
  try {
    struct stat fresh {};
    if (!posix::link_status(drives_.host_path(sample), fresh)) {
      throw Failure(kFileNotFound, at, "file not found: " + shown);
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)) + 1);
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0) throw SystemError{errno, "getgroups"};
    groups.resize(static_cast<std::size_t>(count));
    groups.push_back(::getegid());
    for_each_status(at, names, [&](const Location& where, const posix::EntryStatus& status) {
      bool owner_given = status.owner == fresh.st_uid;
      bool group_given = status.group == fresh.st_gid ||
                         std::find(groups.begin(), groups.end(), status.group) != groups.end();
      if (owner_given && group_given) return;
      throw Failure(kAccessRefused, at,
                    "access refused: " + drives_.shown_path(where) + " belongs to user " +
                        std::to_string(status.owner) + " and group " +
                        std::to_string(status.group) + ", which this user (" +
                        std::to_string(::geteuid()) +
                        ") cannot give its replacement; run as its owner or as root");
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

}  // namespace renumbra
