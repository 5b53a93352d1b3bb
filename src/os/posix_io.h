#pragma once

// Thin wrappers over the POSIX calls the host layer makes: EINTR is retried, partial transfers
// are looped, and a failing call throws SystemError with its errno and its name. Only the host
// layer includes this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "os/file_system.h"
#include "os/worker_pool.h"

// From <sys/stat.h>, which the sources that look inside a status include themselves; this
// header brings no system header to the layer's own headers.
struct stat;

namespace renumbra::posix {

using os::EntryStatus;
using os::FileStamp;
using os::FileTimes;
using os::FreeSpace;
using os::Links;
using os::Ownership;

// Owns one descriptor and closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  // Closes and reports a failed close (a late write error).
  void close();

 private:
  int fd_ = -1;
};

FileStamp stamp_of(const struct stat& st);

Ownership ownership_of(const struct stat& st);
FileStamp file_stamp(int fd);

FileTimes file_times(int fd);
void set_file_times(int fd, const FileTimes& times);

// From now on a file named by a path in `directory` (the current directory of a run) is opened,
// looked up, renamed and removed relative to a descriptor of it. Where it cannot be opened,
// paths are used whole as before.
void name_files_from(const std::string& directory) noexcept;
Fd open_path(const std::string& path, int flags, unsigned mode = 0666);
// Closes the descriptors, a run of consecutive numbers with one call, and empties `fds`. For
// files already synced: a late write error of a close is not looked for.
void close_together(std::vector<Fd>& fds) noexcept;
// Makes the process's table of descriptors large enough for descriptor numbers up to `highest`
// (less where the limit on open files is lower). Once a process has threads, the kernel grows
// the table only after every processor has passed a quiet point, tens of milliseconds; grown
// while the process has none, it never needs to grow again. Does nothing where it cannot.
void reserve_descriptors(int highest) noexcept;
// Raises the soft limit on open files towards `wanted`, up to the hard limit.
void raise_descriptor_limit(std::size_t wanted) noexcept;
Fd open_directory(const std::string& path);
// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
std::size_t pread_full(int fd, char* data, std::size_t count, std::uint64_t offset);
// One read of up to `count` bytes at `offset`; 0 only at the end of the file.
std::size_t pread_some(int fd, char* data, std::size_t count, std::uint64_t offset);
void pwrite_full(int fd, const char* data, std::size_t count, std::uint64_t offset);
void write_full(int fd, const char* data, std::size_t count);
// Copies every byte of `from` to the same place in `to`, from the start.
void copy_contents(int from, int to);
// One read; 0 at the end. EINTR is given back to the caller as -1 so it can look at a break.
long read_some(int fd, char* data, std::size_t count);
void sync(int fd);
// Writes everything of the file system that holds `fd` (syncfs).
void sync_filesystem(int fd);
// The kind of file system that holds `fd`, as the kernel numbers it (statfs's f_type).
std::uint64_t filesystem_type(int fd);
// True where the file system of `fd` is served by a program through FUSE.
bool served_through_fuse(int fd);
// The descriptor as a handle of the native file system, for the file table to hand over.
os::Handle handle_of(Fd fd);
// Takes an exclusive advisory lock without waiting; false when another process holds it.
bool try_lock(int fd);
// Asks the kernel to start writing the range to the disk, without waiting for it.
void start_writeback(int fd, std::uint64_t offset, std::size_t count);
struct stat file_status(int fd);
// False when nothing is there; follows no link.
bool link_status(const std::string& path, struct stat& out);
bool path_status(const std::string& path, struct stat& out);
// Looks up each of `names` in `directory` as path_status does (link_status with
// Links::kNotFollowed), with the protection where the same look-up tells it, the results in the
// order of the names. A long list is looked up on several processors at once, since each
// look-up is a wait on the kernel alone: on `helpers`, kept from one list to the next so that a
// list costs no thread start. Throws SystemError for the first name whose look-up failed
// otherwise than by finding nothing.
std::vector<EntryStatus> statuses_in(WorkerPool& helpers, const std::string& directory,
                                     const std::vector<std::string_view>& names,
                                     Links links = Links::kFollowed);
std::optional<FreeSpace> free_space(const std::string& directory);
// False when the process may not search the directory (look up names in it).
bool may_search(const std::string& directory);
void rename_path(const std::string& from, const std::string& to);
void remove_file(const std::string& path);
// An empty directory.
void remove_directory(const std::string& path);
// A second name for a file; fails where the filesystem has no hard links.
void link_path(const std::string& existing, const std::string& added);
void make_directory(const std::string& path, unsigned mode);
std::vector<std::string> directory_names(const std::string& path);
// Hands the name of each entry but "." and ".." to `visit`, in the directory's own order, so
// that a large directory is never held whole.
void for_each_directory_name(const std::string& path,
                             const std::function<void(std::string_view)>& visit);
std::string working_directory();
std::string real_path(const std::string& path);
// The names of the file's extended attributes, each ended by a NUL.
std::vector<char> attribute_names(int fd);
// The same for a file whose attributes are not known yet.
void copy_attributes(int from, int to);
// Gives `to` the extended attributes named, then the owner, group and permission bits wanted,
// each only where it differs; the stamp of `to` then.
FileStamp copy_attributes(int from, const Ownership& wanted,
                          const std::vector<char>& attribute_names, int to);

}  // namespace renumbra::posix
