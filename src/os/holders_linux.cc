#include "os/holders_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>
#include <vector>

#include "os/posix_io.h"

namespace renumbra::os::linux_holders {

namespace {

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

}  // namespace

std::map<FileKey, Holder> files_held_open(std::uint64_t device) {
  std::map<FileKey, Holder> held;
  find_open(device, held);
  return held;
}

std::map<FileKey, Holder> files_locked(std::uint64_t device) {
  std::map<FileKey, Holder> held;
  find_locks(proc_text(kLockTable), device, held);
  return held;
}

std::string program_of(const std::string& pid) { return program_name(pid); }

bool member_of(std::uint32_t group) {
  if (group == ::getegid()) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)) + 1);
  int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  if (count < 0) throw SystemError{errno, "getgroups"};
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace renumbra::os::linux_holders
