/*
 * Does the host layer's file work through Linux system calls. Most calls that take a path first
 * pass it through named(), which shortens it to one name relative to the directory
 * name_files_from() holds open. That directory is one static Anchor for the whole process and has
 * no lock, so it must not change while another thread uses a path. statuses_in() spreads a list of
 * names over helper threads through StatusLookup, which gathers the results and throws a failure
 * only once the threads are done.
 */
#include "os/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "os/worker_pool.h"

namespace renumbra::posix {

namespace {

// Takes errno as it stands, so nothing that may change it can come between the failing call and
// this one. It is copied before unwinding closes any descriptor.
[[noreturn]] void fail(const char* call) { throw SystemError{errno, call}; }

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test, assigning an Fd to itself would close the descriptor and then keep its dead
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  // A failed close goes unnoticed here; whoever must know of it calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  // From here on the caller owns the number, and the destructor has nothing to close.
  fd_ = -1;
  return fd;
}

// Sorting brings neighbours together: 7, 3, 5, 4 becomes 3, 4, 5, 7, closed as the range 3 to 5
// and then 7 alone.
void close_together(std::vector<Fd>& fds) noexcept {
  std::vector<unsigned> numbers;
  for (Fd& fd : fds) {
    // Released first, so that clearing `fds` below closes nothing itself.
    if (fd.is_open()) numbers.push_back(static_cast<unsigned>(fd.release()));
  }
  fds.clear();
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t first = 0; first < numbers.size();) {
    std::size_t last = first;
    while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) ++last;
    // A lone number takes a plain close. Where the kernel refuses close_range, the run is closed
    // one by one instead.
    if (last == first || ::close_range(numbers[first], numbers[last], 0) != 0) {
      for (std::size_t i = first; i <= last; ++i) ::close(static_cast<int>(numbers[i]));
    }
    first = last + 1;
  }
}

void reserve_descriptors(int highest) noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur <= static_cast<rlim_t>(highest)) {
    // The limit is one more than the highest number allowed: with a limit of 1024, a wish for 4096
    // becomes 1023.
    highest = static_cast<int>(limit.rlim_cur) - 1;
  }
  if (highest <= STDERR_FILENO) return;
  // A copy of a standard descriptor placed on a number no one uses, and given back at once: the
  // table keeps its size.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // This takes the lowest free number from `highest` upwards, so it never replaces a descriptor
    // in use.
    int placed = ::fcntl(fd, F_DUPFD_CLOEXEC, highest);
    if (placed >= 0) return static_cast<void>(::close(placed));
    // EBADF means that this standard descriptor is itself closed, so the next one is tried as the
    // source. Another error would not go away with another source.
    if (errno != EBADF) return;
  }
}

void raise_descriptor_limit(std::size_t wanted) noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= wanted) {
    return;
  }
  // With a soft limit of 1024, a hard one of 4096 and 10000 wanted, the soft limit becomes 4096.
  // The hard limit is passed back unchanged.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY
                       ? static_cast<rlim_t>(wanted)
                       : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
}

void Fd::close() {
  // Given up before the close, so that the destructor does not close the number a second time when
  // fail() throws.
  int fd = release();
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) fail("close");
}

// Device and inode tell which file it is, size and modification time whether it was written to. A
// change of owner or mode alone leaves the stamp equal.
FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          st.st_mtim.tv_nsec};
}

Ownership ownership_of(const struct stat& st) {
  return {static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
          static_cast<std::uint32_t>(st.st_mode & 07777)};
}

FileStamp file_stamp(int fd) { return stamp_of(file_status(fd)); }

namespace {

// The directory most of a run's files are named in, held open, so that a file in it is named to
// the kernel relative to it: each call then looks up one name, not every directory on the path.
struct Anchor {
  std::string directory;
  // Negative exactly when `directory` is empty; name_files_from() changes both together.
  int fd = -1;
};

Anchor& anchor() {
  static Anchor held;
  return held;
}

// A path as the kernel's *at calls take it.
struct Named {
  int directory;
  // Points into the path given to named(), so that string must outlive this.
  const char* name;
};

// The match is on the text alone. With "/data/run" held, "/data/run/a.txt" becomes "a.txt"
// relative to the descriptor, while "/data/run2/a.txt" and "/data/run/sub/a.txt" are used whole:
// the first has no slash after the prefix, the second has a further one.
Named named(const std::string& path) {
  const Anchor& held = anchor();
  std::size_t length = held.directory.size();
  if (held.fd >= 0 && path.size() > length + 1 && path[length] == '/' &&
      path.compare(0, length, held.directory) == 0 &&
      path.find('/', length + 1) == std::string::npos) {
    return {held.fd, path.c_str() + length + 1};
  }
  return {AT_FDCWD, path.c_str()};
}

}  // namespace

void name_files_from(const std::string& directory) noexcept {
  Anchor& held = anchor();
  if (held.fd >= 0 && held.directory == directory) return;
  if (held.fd >= 0) ::close(held.fd);
  // Emptied before the open, so that a failure leaves no anchor and named() falls back to whole
  // paths.
  held = {};
  // The root, or a path that ends in a slash, is never a prefix looked for.
  if (directory.empty() || directory.back() == '/') return;
  // O_PATH needs no permission to read the directory and is enough for the *at calls.
  held.fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held.fd >= 0) held.directory = directory;
}

// Each descriptor is closed on exec, whatever the flags. `mode` counts only when the flags create
// a file, and the process's umask still takes bits away from it.
Fd open_path(const std::string& path, int flags, unsigned mode) {
  Named file = named(path);
  for (;;) {
    int fd = ::openat(file.directory, file.name, flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) fail("open");
  }
}

Fd open_directory(const std::string& path) { return open_path(path, O_RDONLY | O_DIRECTORY); }

std::size_t pread_full(int fd, char* data, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, data + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read");
    }
    // The end of the file: with 100 bytes wanted and 60 left, the first read gives 60, the next 0,
    // and 60 is returned.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A short read is returned as it is, so a caller that wants everything goes on until 0, as
// copy_contents() does.
std::size_t pread_some(int fd, char* data, std::size_t count, std::uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, data, count, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail("read");
  }
}

void pwrite_full(int fd, const char* data, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, data + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    // A write that takes nothing would keep this loop running for ever, so it counts as a full
    // disk.
    if (n == 0) throw SystemError{ENOSPC, "write"};
    done += static_cast<std::size_t>(n);
  }
}

// Both sides use explicit offsets, so neither descriptor's file position matters or moves. `to` is
// not cut: bytes it already had beyond the length of `from` stay.
void copy_contents(int from, int to) {
  constexpr std::size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (std::uint64_t offset = 0;;) {
    std::size_t got = pread_some(from, buffer.get(), kChunk, offset);
    if (got == 0) return;
    pwrite_full(to, buffer.get(), got, offset);
    offset += got;
  }
}

// Writes at the descriptor's current position, so it also serves pipes and terminals, which pwrite
// cannot. A short write goes on from the first byte not taken.
void write_full(int fd, const char* data, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
}

long read_some(int fd, char* data, std::size_t count) {
  ssize_t n = ::read(fd, data, count);
  if (n < 0 && errno != EINTR) fail("read");
  return static_cast<long>(n);
}

void sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) fail("fsync");
  }
}

void sync_filesystem(int fd) {
  while (::syncfs(fd) != 0) {
    if (errno != EINTR) fail("syncfs");
  }
}

std::uint64_t filesystem_type(int fd) {
  struct statfs st {};
  while (::fstatfs(fd, &st) != 0) {
    if (errno != EINTR) fail("fstatfs");
  }
  return static_cast<std::uint64_t>(st.f_type);
}

// The lock belongs to the open file, not to the process: a second open of the same file is refused
// even here, and the lock lasts until the last copy of the descriptor is closed.
bool try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) fail("flock");
  }
}

void start_writeback(int fd, std::uint64_t offset, std::size_t count) {
  // Only a hint: where the file system cannot do it, the later sync does all the work.
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(count),
                    SYNC_FILE_RANGE_WRITE);
}

struct stat file_status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("fstat");
  return st;
}

bool link_status(const std::string& path, struct stat& out) {
  Named file = named(path);
  if (::fstatat(file.directory, file.name, &out, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // ENOTDIR counts as absent too: a part of the path before the last is no directory, so nothing
  // can lie below it.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  fail("lstat");
}

bool path_status(const std::string& path, struct stat& out) {
  Named file = named(path);
  // Follows links, so a link whose target is gone gives false here but true from link_status().
  if (::fstatat(file.directory, file.name, &out, 0) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  fail("stat");
}

// An empty result means that the space is not known, which is not the same as none free.
std::optional<FreeSpace> free_space(const std::string& directory) {
  struct statvfs space {};
  if (::statvfs(directory.c_str(), &space) != 0) {
    if (errno == ENOSYS || errno == ENOTSUP) return std::nullopt;
    fail("statvfs");
  }
  // A file system that keeps no count answers with no blocks at all.
  if (space.f_blocks == 0) return std::nullopt;
  // f_bavail leaves out the blocks kept for the superuser and counts in units of f_frsize: 1000
  // blocks of 4096 make 4096000 bytes. The count is widened first so that the product is made in
  // 64 bits.
  return FreeSpace{static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize, space.f_frsize};
}

namespace {

// Names are looked up on helpers once there are enough of them: at least 128 for each thread,
// up to eight threads, each taking 32 names at a time.
constexpr WorkSharing kLookUpSharing{128, 8, 32};

// What a look-up asks: all that EntryStatus holds, and no more, so that no file system need
// fetch the rest.
constexpr unsigned kEntryFields = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                                  STATX_MTIME | STATX_INO | STATX_SIZE;
constexpr std::uint64_t kProtectionAttributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

EntryStatus::Kind kind_of(unsigned mode) {
  if (S_ISREG(mode)) return EntryStatus::Kind::kFile;
  if (S_ISDIR(mode)) return EntryStatus::Kind::kDirectory;
  if (S_ISLNK(mode)) return EntryStatus::Kind::kLink;
  return EntryStatus::Kind::kOther;
}

// The protection where the file system tells it with the look-up itself; none where it does not.
std::optional<os::Protection> protection_of(const struct statx& found) {
  // The mask tells which attributes the file system reports. Unless it reports both, a clear bit
  // may only mean "not told" and must not pass for kNone.
  if ((found.stx_attributes_mask & kProtectionAttributes) != kProtectionAttributes) {
    return std::nullopt;
  }
  // Tested first, so a file with both attributes counts as immutable.
  if (found.stx_attributes & STATX_ATTR_IMMUTABLE) return os::Protection::kImmutable;
  if (found.stx_attributes & STATX_ATTR_APPEND) return os::Protection::kAppendOnly;
  return os::Protection::kNone;
}

// The values are matched to the fields of EntryStatus by position, here and in the overload below,
// so a change to its order must reach both.
EntryStatus entry_status_of(const struct statx& found) {
  return {kind_of(found.stx_mode),
          found.stx_uid,
          found.stx_gid,
          found.stx_size,
          found.stx_mtime.tv_sec,
          static_cast<std::uint64_t>(makedev(found.stx_dev_major, found.stx_dev_minor)),
          found.stx_ino,
          found.stx_mode & 07777u,
          found.stx_nlink,
          protection_of(found)};
}

// The same from an older look-up, for a system that refuses statx (a container's filter of
// system calls can): it tells no protection.
EntryStatus entry_status_of(const struct stat& st) {
  return {kind_of(st.st_mode),
          st.st_uid,
          st.st_gid,
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint32_t>(st.st_mode & 07777u),
          static_cast<std::uint64_t>(st.st_nlink),
          std::nullopt};
}

// A list of names shared by the threads that look them up.
class StatusLookup {
 public:
  // `names` is kept by reference and must outlive this. The results are sized beforehand, so each
  // thread fills its own element without a lock.
  StatusLookup(int directory, const std::vector<std::string_view>& names, Links links)
      : directory_(directory),
        flags_(AT_STATX_SYNC_AS_STAT | (links == Links::kFollowed ? 0 : AT_SYMLINK_NOFOLLOW)),
        names_(names),
        found_(names.size()) {}

  // Runs on several threads and may not throw, so a failure is noted for results() to raise.
  void look_up(std::size_t i) noexcept {
    std::string_view wanted = names_[i];
    // Checked before the copy, since the buffer holds NAME_MAX bytes and the NUL. The copy is
    // needed because a string_view need not end in one.
    if (wanted.size() > NAME_MAX) return note_failure(i, ENAMETOOLONG);
    char name[NAME_MAX + 1];
    std::memcpy(name, wanted.data(), wanted.size());
    name[wanted.size()] = '\0';
    struct statx found {};
    if (::statx(directory_, name, flags_, kEntryFields, &found) == 0) {
      found_[i] = entry_status_of(found);
      return;
    }
    if (errno == ENOSYS || errno == EPERM) {
      struct stat st {};
      // Only the link flag is handed on; the others are meant for statx.
      int at_flags = (flags_ & AT_SYMLINK_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
      if (::fstatat(directory_, name, &st, at_flags) == 0) {
        found_[i] = entry_status_of(st);
        return;
      }
    }
    // When the older look-up failed too, errno is now its own. A name not found keeps the default
    // entry made in the constructor.
    if (errno != ENOENT && errno != ENOTDIR) note_failure(i, errno);
  }

  // To be called once, after every look-up has ended: it reads without the lock and moves the
  // results out.
  std::vector<EntryStatus> results() {
    if (failed_at_ != kNone) throw SystemError{failed_errno_, "stat"};
    return std::move(found_);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void note_failure(std::size_t at, int err) {
    std::lock_guard<std::mutex> hold(failure_);
    // Threads fail in no fixed order, so the lowest index wins: a failure at 7 replaces one noted
    // at 40. kNone is the largest index, so the first failure always gets in.
    if (at < failed_at_) {
      failed_at_ = at;
      failed_errno_ = err;
    }
  }

  int directory_;
  int flags_;
  const std::vector<std::string_view>& names_;
  std::vector<EntryStatus> found_;
  std::mutex failure_;
  std::size_t failed_at_ = kNone;
  int failed_errno_ = 0;
};

}  // namespace

std::vector<EntryStatus> statuses_in(WorkerPool& helpers, const std::string& directory,
                                     const std::vector<std::string_view>& names, Links links) {
  if (names.empty()) return {};
  const Anchor& held = anchor();
  // Stays open until the return, past the last look-up. It stays empty when the anchor already
  // holds this directory.
  Fd opened;
  if (held.fd < 0 || held.directory != directory) {
    try {
      opened = open_path(directory, O_PATH | O_DIRECTORY);
    } catch (const SystemError& error) {
      // No directory there: none of its names leads anywhere.
      if (error.err == ENOENT || error.err == ENOTDIR)
        return std::vector<EntryStatus>(names.size());
      throw;
    }
  }
  StatusLookup lookup(opened.is_open() ? opened.get() : held.fd, names, links);
  helpers.share(names.size(), kLookUpSharing, [&lookup](std::size_t i) { lookup.look_up(i); });
  return lookup.results();
}

bool may_search(const std::string& directory) {
  // AT_EACCESS asks for the effective user and group, which the kernel also goes by when it opens
  // files.
  if (::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) == 0) return true;
  if (errno == EACCES) return false;
  fail("faccessat");
}

// Each path is shortened on its own, so a file can move into or out of the anchored directory. An
// existing file at `to` is replaced in one step.
void rename_path(const std::string& from, const std::string& to) {
  Named old_name = named(from);
  Named new_name = named(to);
  if (::renameat(old_name.directory, old_name.name, new_name.directory, new_name.name) != 0) {
    fail("rename");
  }
}

void remove_file(const std::string& path) {
  Named file = named(path);
  // A link is removed itself, not its target. A missing name is a failure here, unlike in
  // path_status().
  if (::unlinkat(file.directory, file.name, 0) != 0) fail("unlink");
}

void remove_directory(const std::string& path) {
  Named directory = named(path);
  if (::unlinkat(directory.directory, directory.name, AT_REMOVEDIR) != 0) fail("rmdir");
}

FileTimes file_times(int fd) {
  struct stat st = file_status(fd);
  return {st.st_atim.tv_sec, st.st_atim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void set_file_times(int fd, const FileTimes& times) {
  // futimens expects the access time first, then the modification time.
  struct timespec both[2] = {{times.access_seconds, times.access_nanoseconds},
                             {times.modify_seconds, times.modify_nanoseconds}};
  if (::futimens(fd, both) != 0) fail("futimens");
}

void link_path(const std::string& existing, const std::string& added) {
  Named from = named(existing);
  Named to = named(added);
  // Without flags, a symbolic link is linked itself, not its target. A name already taken is a
  // failure.
  if (::linkat(from.directory, from.name, to.directory, to.name, 0) != 0) fail("link");
}

void make_directory(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) != 0) fail("mkdir");
}

void for_each_directory_name(const std::string& path,
                             const std::function<void(std::string_view)>& visit) {
  // The handle closes the directory on every way out, also when `visit` throws.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) fail("opendir");
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each round because `visit` may have set it.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) fail("readdir");
      return;
    }
    // Valid only until the next readdir, so `visit` must copy a name it wants to keep, as
    // directory_names() does.
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") visit(name);
  }
}

std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  for_each_directory_name(path, [&names](std::string_view name) { names.emplace_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

std::string working_directory() {
  // Given no buffer, getcwd allocates one of the size needed, which must go back through free.
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
  if (!cwd) fail("getcwd");
  return cwd.get();
}

std::string real_path(const std::string& path) {
  // Every part of the path must exist; links, "." and ".." are resolved.
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  if (!real) fail("realpath");
  return real.get();
}

}  // namespace renumbra::posix
