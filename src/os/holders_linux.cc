#include "os/holders_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "os/posix_io.h"

namespace renumbra::os::linux_holders {

namespace {

bool is_process(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Opens `name` in `directory` (AT_FDCWD for a whole path). The looks run on threads that may
// outlive the run's end, so they open by whole path and touch nothing that the end takes away,
// such as the data directory's anchor of posix::open_path. Throws SystemError.
posix::Fd open_at(int directory, const std::string& name, int flags) {
  int fd;
  while ((fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC)) < 0) {
    if (errno != EINTR) throw SystemError{errno, "open"};
  }
  return posix::Fd(fd);
}

// The whole of a small file of /proc. Throws SystemError.
std::string proc_text(const std::string& path) {
  std::string text;
  posix::Fd fd = open_at(AT_FDCWD, path, O_RDONLY);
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

// Hands each line of a text of /proc to `visit`.
void for_each_line(const std::string& text, const std::function<void(const std::string&)>& visit) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    visit(text.substr(at, end - at));
    at = end + 1;
  }
}

// The value of the line "NAME:<tab>VALUE" of a text of /proc; empty where there is none.
std::string field_of(const std::string& text, const std::string& name) {
  std::string value;
  for_each_line(text, [&](const std::string& line) {
    if (value.empty() && line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      std::size_t at = line.find_first_not_of(" \t", name.size() + 1);
      if (at != std::string::npos) value = line.substr(at);
    }
  });
  return value;
}

// What a symbolic link of /proc names, as text, without following it; empty when it cannot be
// read.
std::string link_text(const std::string& path) {
  char text[256];
  ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// True for a failure to read a process's table that passes the process over: it is gone, or it
// is not ours to inspect.
bool passes_over(const SystemError& error) {
  return error.err == ENOENT || error.err == ESRCH || error.err == EACCES || error.err == EPERM;
}

// The first lines of the file of /proc named `name` in `directory`, in one read; none when it
// is gone (a descriptor closed meanwhile) or not ours to read. Throws SystemError otherwise (too
// many open files, say).
std::optional<std::string> proc_head(int directory, const std::string& name) {
  try {
    posix::Fd file = open_at(directory, name, O_RDONLY);
    char head[256];
    long length;
    while ((length = posix::read_some(file.get(), head, sizeof head)) < 0) {
    }
    return std::string(head, static_cast<std::size_t>(length));
  } catch (const SystemError& error) {
    if (passes_over(error)) return std::nullopt;
    throw;
  }
}

// The mounts that show the data directory's file system, numbered as /proc/PID/fdinfo numbers
// the mount of each open file ("mnt_id:", which the kernel tells without asking the file's own
// file system): an open file is looked at only where its mount is one of them, so that a mount
// elsewhere whose server hangs is never touched. Every mount namespace met adds its mounts of
// the same file system (a bind mount, a container's view), the numbers being the same in all.
class DataMounts {
 public:
  // Throws SystemError where the directory or /proc cannot be read.
  explicit DataMounts(const std::string& directory);

  std::uint64_t device() const { return device_; }
  // False where the kernel does not tell the mount of an open file (before Linux 3.15): every
  // open file is then looked at.
  bool knows_mounts() const { return told_; }
  // Adds the mounts that process `pid` sees, once for each mount namespace.
  void add_mounts_seen_by(const std::string& pid);
  // True when the mount an fdinfo tells is one of the data directory's file system, or the
  // fdinfo does not tell one.
  bool shows(const std::string& fdinfo) const;

 private:
  void add_mounts_of(const std::string& mountinfo);

  std::uint64_t device_ = 0;
  bool told_ = false;
  std::string file_system_;  // "MAJOR:MINOR", as a mountinfo names the data directory's
  std::set<std::string> mounts_;
  std::set<std::string> namespaces_;
};

DataMounts::DataMounts(const std::string& directory) {
  posix::Fd here = open_at(AT_FDCWD, directory, O_PATH | O_DIRECTORY);
  device_ = static_cast<std::uint64_t>(posix::file_status(here.get()).st_dev);
  std::optional<std::string> info =
      proc_head(AT_FDCWD, "/proc/self/fdinfo/" + std::to_string(here.get()));
  if (!info) throw SystemError{ENOENT, "open"};
  std::string own = field_of(*info, "mnt_id");
  if (own.empty()) return;
  told_ = true;
  mounts_.insert(own);
  std::string table = proc_text("/proc/self/mountinfo");
  for_each_line(table, [&](const std::string& line) {
    std::vector<std::string> word = words_of(line);
    if (word.size() > 2 && word[0] == own) file_system_ = word[2];
  });
  add_mounts_of(table);
  namespaces_.insert(link_text("/proc/self/ns/mnt"));
}

// A mountinfo line starts "ID PARENT MAJOR:MINOR ...".
void DataMounts::add_mounts_of(const std::string& mountinfo) {
  if (file_system_.empty()) return;
  for_each_line(mountinfo, [&](const std::string& line) {
    std::vector<std::string> word = words_of(line);
    if (word.size() > 2 && word[2] == file_system_) mounts_.insert(word[0]);
  });
}

void DataMounts::add_mounts_seen_by(const std::string& pid) {
  if (!told_ || file_system_.empty()) return;
  std::string space = link_text("/proc/" + pid + "/ns/mnt");
  if (space.empty() || !namespaces_.insert(space).second) return;
  try {
    add_mounts_of(proc_text("/proc/" + pid + "/mountinfo"));
  } catch (const SystemError&) {
    // Gone meanwhile, or not ours to read: its own mounts stay unknown.
  }
}

bool DataMounts::shows(const std::string& fdinfo) const {
  std::string mount = field_of(fdinfo, "mnt_id");
  return mount.empty() || mounts_.count(mount) != 0;
}

// The fdinfo of the open file whose entry of /proc/PID/fd is `link` (`entry` in `infos`); none
// when the file is not on the data directory's file system, as the kernel tells without looking
// at the file: a pipe, a socket or another file of no mounted file system ("pipe:[...]",
// "anon_inode:[eventpoll]", whose fdinfo may wait for the program that uses it), or a file of
// another mount.
std::optional<std::string> info_if_on(const DataMounts& disk, const std::string& link, int infos,
                                      const std::string& entry) {
  if (link_text(link).rfind('/', 0) != 0) return std::nullopt;
  std::optional<std::string> info = proc_head(infos, entry);
  if (info && disk.knows_mounts() && !disk.shows(*info)) return std::nullopt;
  return info;
}

// Whether an fdinfo tells of a file open for writing: "flags:" in octal, O_WRONLY or O_RDWR.
bool open_for_writing(const std::string& fdinfo) {
  std::string flags = field_of(fdinfo, "flags");
  unsigned value = 0;
  std::from_chars(flags.data(), flags.data() + flags.size(), value, 8);
  return (value & O_ACCMODE) == O_WRONLY || (value & O_ACCMODE) == O_RDWR;
}

// The device and inode of the plain file that an entry of /proc/PID/fd leads to; none for
// anything else, or when it is gone. The entry's number may have been given to another file
// since its fdinfo was read: AT_STATX_DONT_SYNC has a file system served over the network or by
// a program (NFS, FUSE) answer from what it knows, without asking its server, and the type,
// inode and device never change.
struct PlainFile {
  FileKey key;
  std::uint64_t names;
};
std::optional<PlainFile> plain_file_at(const std::string& entry) {
  struct statx st {};
  if (::statx(AT_FDCWD, entry.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO | STATX_NLINK,
              &st) != 0 ||
      !S_ISREG(st.stx_mode)) {
    return std::nullopt;
  }
  return PlainFile{{static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                    static_cast<std::uint64_t>(st.stx_ino)},
                   (st.stx_mask & STATX_NLINK) != 0 ? st.stx_nlink : 1};
}

// The plain files on the data directory's file system that other processes hold open, each with
// the first process found holding it (one that writes before one that reads): the entries of every
// /proc/PID/fd. What it holds depends on the machine, not on the data files, so a large data
// directory costs nothing here. A file is looked at (through its entry, which leads to the file
// itself) only once its mount is known to show the data directory's file system, the one the run
// works on anyway.
void find_open(DataMounts& disk, std::map<FileKey, Holder>& held) {
  std::string self = std::to_string(::getpid());
  for (const std::string& pid : posix::directory_names("/proc")) {
    if (!is_process(pid) || pid == self) continue;
    std::string infos = "/proc/" + pid + "/fdinfo";
    std::vector<std::string> entries;
    posix::Fd infos_fd;
    try {
      entries = posix::directory_names(infos);
      if (entries.empty()) continue;
      infos_fd = open_at(AT_FDCWD, infos, O_RDONLY | O_DIRECTORY);
    } catch (const SystemError& error) {
      if (passes_over(error)) continue;
      throw;  // too many open files, say: the check cannot be made
    }
    disk.add_mounts_seen_by(pid);
    std::string fds = "/proc/" + pid + "/fd/";
    for (const std::string& entry : entries) {
      std::optional<std::string> info = info_if_on(disk, fds + entry, infos_fd.get(), entry);
      if (!info) continue;
      std::optional<PlainFile> file = plain_file_at(fds + entry);
      if (!file || file->key.first != disk.device()) continue;
      Holder holder{pid, "open", open_for_writing(*info), file->names};
      auto [found, added] = held.emplace(file->key, holder);
      if (!added && holder.writes && !found->second.writes) found->second = holder;
    }
  }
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

std::map<FileKey, Holder> files_held_open(const std::string& directory) {
  std::map<FileKey, Holder> held;
  DataMounts disk(directory);
  find_open(disk, held);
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
