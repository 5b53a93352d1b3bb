#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string_view>

#include "os/file_system.h"
#include "os/holders_linux.h"
#include "os/posix_io.h"
#include "os/worker_pool.h"

namespace renumbra::os {

namespace {

// The system tells the holder of a lease by SIGIO when another process opens the file, which
// would end the run: the signal is taken and passed over, and a call it interrupts goes on.
void pass_over_lease_breaks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGIO, &action, nullptr);
  });
}

// Whether the system refuses a write lease on `file`, which it grants only while no other
// process holds the file open, in whatever namespace. A lease granted is given back at once,
// or with the descriptor where that is closed next (`closed_next`): a close ends its lease.
OpenElsewhere lease_refused(int fd, bool closed_next) {
  pass_over_lease_breaks();
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    if (!closed_next) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return OpenElsewhere::kNo;
  }
  // Not the owner (EACCES), or a file system without leases (EINVAL, ENOSYS, FUSE, NFS).
  return errno == EAGAIN ? OpenElsewhere::kYes : OpenElsewhere::kCannotTell;
}

class NativeCloser final : public Closer {
 public:
  void close(std::intptr_t value) override { posix::Fd(static_cast<int>(value)).close(); }
};

NativeCloser& native_closer() {
  static NativeCloser closer;
  return closer;
}

using posix::handle_of;

// For the descriptors the process was started with, which outlive every handle of them.
class KeptOpen final : public Closer {
 public:
  void close(std::intptr_t) override {}
};

int fd_of(const Handle& file) { return static_cast<int>(file.value()); }

Kind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  return Kind::kOther;
}

Status status_from(const struct stat& st) {
  return {kind_of(st), static_cast<std::uint64_t>(st.st_nlink), posix::stamp_of(st),
          posix::ownership_of(st)};
}

int flags_for(const OpenMode& mode) {
  int flags = O_NONBLOCK;
  switch (mode.access) {
    case OpenMode::Access::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::Access::kWrite:
      flags |= O_WRONLY;
      break;
  }
  if (mode.create == OpenMode::Create::kIfMissing) flags |= O_CREAT;
  if (mode.create == OpenMode::Create::kOnlyNew) flags |= O_CREAT | O_EXCL;
  if (mode.emptied) flags |= O_TRUNC;
  if (!mode.follows_links) flags |= O_NOFOLLOW;
  return flags;
}

bool reports_failures_to_file_system_sync() {
  static const bool reports = [] {
    struct utsname name {};
    if (::uname(&name) != 0) return false;
    std::string_view release(name.release);
    int major = 0;
    int minor = 0;
    auto [dot, major_error] = std::from_chars(release.begin(), release.end(), major);
    if (major_error != std::errc() || dot == release.end() || *dot != '.') return false;
    if (std::from_chars(dot + 1, release.end(), minor).ec != std::errc()) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// The kernel's own local file systems write every file with one sync of the whole and report a
// failure to write any of them; FUSE and network file systems may leave the server's copy
// unwritten.
bool syncs_whole_on_its_own(std::uint64_t type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool namespace_is(const char* link, std::string_view expected) {
  char text[64];
  ssize_t length = ::readlink(link, text, sizeof text);
  return length > 0 && std::string_view(text, static_cast<std::size_t>(length)) == expected;
}

class PosixFileSystem final : public FileSystem {
 public:
  Handle open(const std::string& path, const OpenMode& mode) override {
    try {
      return open_as_asked(path, mode);
    } catch (const SystemError& error) {
      if (error.err != EROFS || !mode.reads_where_read_only) throw;
      OpenMode reading = mode;
      reading.access = OpenMode::Access::kRead;
      return open_as_asked(path, reading);
    }
  }

  Handle standard_error() override {
    static KeptOpen kept_open;
    return Handle(STDERR_FILENO, kept_open);
  }

  Status status(const Handle& file) override {
    return status_from(posix::file_status(fd_of(file)));
  }

  std::size_t read_at(const Handle& file, char* data, std::size_t count,
                      std::uint64_t offset) override {
    return posix::pread_full(fd_of(file), data, count, offset);
  }

  std::size_t read_some_at(const Handle& file, char* data, std::size_t count,
                           std::uint64_t offset) override {
    return posix::pread_some(fd_of(file), data, count, offset);
  }

  void write_at(const Handle& file, const char* data, std::size_t count,
                std::uint64_t offset) override {
    posix::pwrite_full(fd_of(file), data, count, offset);
  }

  void write_all(const Handle& file, const char* data, std::size_t count) override {
    posix::write_full(fd_of(file), data, count);
  }

  void empty(const Handle& file) override {
    if (::ftruncate(fd_of(file), 0) != 0) throw SystemError{errno, "ftruncate"};
  }

  void set_mode(const Handle& file, unsigned mode) override {
    if (::fchmod(fd_of(file), mode) != 0) throw SystemError{errno, "fchmod"};
  }

  void copy_contents(const Handle& from, const Handle& to) override {
    posix::copy_contents(fd_of(from), fd_of(to));
  }

  void sync(const Handle& file) override { posix::sync(fd_of(file)); }

  void sync_file_system(const Handle& file) override { posix::sync_filesystem(fd_of(file)); }

  GroupSync group_sync_for(const Handle& first) override {
    if (!reports_failures_to_file_system_sync()) return GroupSync::kEachFile;
    try {
      return syncs_whole_on_its_own(posix::filesystem_type(fd_of(first)))
                 ? GroupSync::kWholeFileSystem
                 : GroupSync::kEachFile;
    } catch (const SystemError&) {
      return GroupSync::kEachFile;
    }
  }

  void start_writeback(const Handle& file, std::uint64_t offset, std::size_t count) override {
    posix::start_writeback(fd_of(file), offset, count);
  }

  bool served_by_a_program(const Handle& file) override {
    return posix::served_through_fuse(fd_of(file));
  }

  FileTimes times(const Handle& file) override { return posix::file_times(fd_of(file)); }

  void set_times(const Handle& file, const FileTimes& times) override {
    posix::set_file_times(fd_of(file), times);
  }

  bool try_lock(const Handle& file) override { return posix::try_lock(fd_of(file)); }

  std::vector<char> attribute_names(const Handle& file) override {
    return posix::attribute_names(fd_of(file));
  }

  FileStamp copy_attributes(const Handle& from, const Ownership& wanted,
                            const std::vector<char>& names, const Handle& to) override {
    return posix::copy_attributes(fd_of(from), wanted, names, fd_of(to));
  }

  void close_together(std::vector<Handle>& files) noexcept override {
    std::vector<posix::Fd> fds;
    fds.reserve(files.size());
    for (Handle& file : files) {
      if (file.is_open()) fds.emplace_back(static_cast<int>(file.release()));
    }
    files.clear();
    posix::close_together(fds);
  }

  Handle open_directory(const std::string& path) override {
    return handle_of(posix::open_directory(path));
  }

  std::optional<Status> status_of(const std::string& path, Links links) override {
    struct stat st {};
    bool found =
        links == Links::kFollowed ? posix::path_status(path, st) : posix::link_status(path, st);
    if (!found) return std::nullopt;
    return status_from(st);
  }

  std::vector<EntryStatus> statuses_in(const std::string& directory,
                                       const std::vector<std::string_view>& names,
                                       Links links) override {
    // The kept helpers serve one list at a time; a list asked for meanwhile on another thread
    // waits for them.
    std::lock_guard<std::mutex> kept(lookup_helpers_taken_);
    return posix::statuses_in(lookup_helpers_, directory, names, links);
  }

  std::optional<Protection> protection_of(const std::string& path) override {
    // Reading is enough to ask; a pipe put in the file's place since never holds the open.
    posix::Fd file = posix::open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    int flags = 0;
    if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) {
      if (errno == ENOTTY || errno == EINVAL || errno == ENOTSUP) return std::nullopt;
      throw SystemError{errno, "ioctl"};
    }
    if (flags & FS_IMMUTABLE_FL) return Protection::kImmutable;
    if (flags & FS_APPEND_FL) return Protection::kAppendOnly;
    return Protection::kNone;
  }

  void rename(const std::string& from, const std::string& to) override {
    posix::rename_path(from, to);
  }

  void link(const std::string& existing, const std::string& added) override {
    posix::link_path(existing, added);
  }

  void remove(const std::string& path) override { posix::remove_file(path); }
  void remove_directory(const std::string& path) override { posix::remove_directory(path); }

  void make_directory(const std::string& path, unsigned mode) override {
    posix::make_directory(path, mode);
  }

  std::vector<std::string> directory_names(const std::string& path) override {
    return posix::directory_names(path);
  }

  void for_each_directory_name(const std::string& path,
                               const std::function<void(std::string_view)>& visit) override {
    posix::for_each_directory_name(path, visit);
  }

  std::optional<FreeSpace> free_space(const std::string& directory) override {
    return posix::free_space(directory);
  }

  bool may_search(const std::string& directory) override { return posix::may_search(directory); }

  void name_files_from(const std::string& directory) noexcept override {
    posix::name_files_from(directory);
  }

  std::string working_directory() override { return posix::working_directory(); }

  std::string real_path(const std::string& path) override { return posix::real_path(path); }

  std::optional<std::size_t> open_file_limit() override {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
  }

  void raise_open_file_limit(std::size_t wanted) noexcept override {
    posix::raise_descriptor_limit(wanted);
  }

  std::size_t longest_path() override { return PATH_MAX; }

  void reserve_handles(int highest) noexcept override { posix::reserve_descriptors(highest); }

  std::map<FileKey, Holder> files_held_open(const std::string& directory) override {
    return linux_holders::files_held_open(directory);
  }

  std::map<FileKey, Holder> files_locked(std::uint64_t device) override {
    return linux_holders::files_locked(device);
  }

  bool sees_every_process() override {
    // The machine's own process and user namespaces have these fixed numbers; a container's
    // have others, and its root may not look at the machine's processes.
    return ::geteuid() == 0 && namespace_is("/proc/self/ns/pid", "pid:[4026531836]") &&
           namespace_is("/proc/self/ns/user", "user:[4026531837]");
  }

  OpenElsewhere open_elsewhere(const std::string& path) override {
    posix::Fd file;
    try {
      file = posix::open_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    } catch (const SystemError& error) {
      // Another process's lease makes an open that does not wait fail so.
      if (error.err == EWOULDBLOCK) return OpenElsewhere::kYes;
      throw;
    }
    return lease_refused(file.get(), true);
  }

  bool lists_holders() override { return true; }

  OpenElsewhere held_elsewhere(const Handle& file) override {
    return lease_refused(static_cast<int>(file.value()), false);
  }

  std::string program_of(const std::string& pid) override { return linux_holders::program_of(pid); }

  bool member_of(std::uint32_t group) override { return linux_holders::member_of(group); }

  bool privileged() override { return ::geteuid() == 0; }

  std::uint32_t user() override { return static_cast<std::uint32_t>(::geteuid()); }

  Ownership fresh_ownership(const std::string& directory) override {
    struct stat st {};
    if (!posix::path_status(directory, st)) throw SystemError{ENOENT, "stat"};
    gid_t group = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    return {static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(group), 0};
  }

 private:
  Handle open_as_asked(const std::string& path, const OpenMode& mode) {
    int flags = flags_for(mode);
    bool may_keep_time = mode.keeps_access_time && mode.access != OpenMode::Access::kRead &&
                         mode.create == OpenMode::Create::kNever;
    if (!may_keep_time) return handle_of(posix::open_path(path, flags, mode.fresh_mode));
    try {
      return handle_of(posix::open_path(path, flags | O_NOATIME, mode.fresh_mode));
    } catch (const SystemError& error) {
      if (error.err != EPERM) throw;
      return handle_of(posix::open_path(path, flags, mode.fresh_mode));
    }
  }

  WorkerPool lookup_helpers_;  // for the lists of statuses_in, one list at a time
  std::mutex lookup_helpers_taken_;
};

}  // namespace

FileSystem& native_file_system() {
  // Never destroyed: a look at the files other programs hold may still be going on a thread of
  // its own while the process ends.
  static PosixFileSystem& system = *new PosixFileSystem;
  return system;
}

}  // namespace renumbra::os

namespace renumbra::posix {

bool served_through_fuse(int fd) {
  try {
    return filesystem_type(fd) == FUSE_SUPER_MAGIC;
  } catch (const SystemError&) {
    return false;
  }
}

os::Handle handle_of(Fd fd) { return os::Handle(fd.release(), os::native_closer()); }

}  // namespace renumbra::posix
