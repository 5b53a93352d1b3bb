#pragma once

// The one seam to the operating system's files: everything above it names files by host path or
// by handle and never sees a system type. A failing operation throws SystemError with the
// portable cause (base/failure.h); only where a result says so is a missing file no failure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "os/handle.h"

namespace renumbra::os {

// Which file a name leads to, and its size and modification time: what tells one state of a file
// from another. The change time is left out: a rename moves it without changing the bytes.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  long modified_nanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
  bool same_file(const FileStamp& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Who owns a file and its permission bits (with set-id and sticky), as a replacement takes them.
struct Ownership {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};

// A file's access and modification times, to be given back later.
struct FileTimes {
  std::int64_t access_seconds = 0;
  long access_nanoseconds = 0;
  std::int64_t modify_seconds = 0;
  long modify_nanoseconds = 0;

  bool operator==(const FileTimes&) const = default;
};

// kLink only where a look-up does not follow links.
enum class Kind : std::uint8_t { kMissing, kFile, kDirectory, kLink, kOther };

// What the system keeps every process from doing to a file, the superuser too.
enum class Protection : std::uint8_t {
  kNone,
  kImmutable,   // no change at all, nor a rename over it
  kAppendOnly,  // bytes may only be added at its end
};

// What a look-up tells of a name, or the status of an open file.
struct Status {
  Kind kind = Kind::kMissing;
  std::uint64_t names = 0;  // hard links
  FileStamp stamp;
  Ownership ownership;
};

// What a directory listing shows of a name, and what the checks before a run compare.
struct EntryStatus {
  using Kind = os::Kind;
  Kind kind = Kind::kMissing;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;                // permission bits
  std::uint64_t names = 0;               // hard links
  std::optional<Protection> protection;  // none where the look-up does not tell
};

// Whether a look-up of a name that is a symbolic link tells of the link or of what it leads to.
enum class Links { kFollowed, kNotFollowed };

// How a file is opened. A pipe of the name never holds the open.
struct OpenMode {
  enum class Access : std::uint8_t { kRead, kReadWrite, kWrite } access = Access::kRead;
  enum class Create : std::uint8_t {
    kNever,  // the file must exist
    kIfMissing,
    kOnlyNew,  // fails with kExists when the name is taken
  } create = Create::kNever;
  bool emptied = false;            // an existing file is truncated
  bool follows_links = true;       // false: a symbolic link is refused (kLink)
  bool keeps_access_time = false;  // where the system allows it
  // An existing file on a file system mounted read-only is opened for reading only instead.
  bool reads_where_read_only = false;
  unsigned fresh_mode = 0666;  // the permission bits of a file the open creates
};

// The room left on a file system for this process, and its block size.
struct FreeSpace {
  std::uint64_t available = 0;
  std::uint64_t block_size = 0;
};

// How a group of written files is made durable before the first of them is renamed.
enum class GroupSync {
  kEachFile,         // each file synced on its own
  kWholeFileSystem,  // one sync of the file system that holds them all
};

// A file another process holds, and how.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device and inode
struct Holder {
  std::string pid;      // "-1" when the system does not tell
  std::string how;      // "open" or the kind of lock
  bool writes = false;  // held open for writing
  // The file's names, where the table of processes tells them: a file with none can be no other
  // than the one replaced, whose number no other file can take while it is held open.
  std::uint64_t names = 1;
};

// Whether any other process holds a file open, as the system itself tells, whatever it can see
// of that process.
enum class OpenElsewhere : std::uint8_t {
  kNo,
  kYes,
  kCannotTell,  // this process may not ask (not the owner), or the file system does not tell
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Files by handle.
  virtual Handle open(const std::string& path, const OpenMode& mode) = 0;
  // The process's standard error, to be written to; its close leaves it open.
  virtual Handle standard_error() = 0;
  virtual Status status(const Handle& file) = 0;
  // Up to `count` bytes at `offset`; fewer only at the end of the file.
  virtual std::size_t read_at(const Handle& file, char* data, std::size_t count,
                              std::uint64_t offset) = 0;
  // One read of up to `count` bytes at `offset`; 0 only at the end of the file.
  virtual std::size_t read_some_at(const Handle& file, char* data, std::size_t count,
                                   std::uint64_t offset) = 0;
  virtual void write_at(const Handle& file, const char* data, std::size_t count,
                        std::uint64_t offset) = 0;
  virtual void write_all(const Handle& file, const char* data, std::size_t count) = 0;
  virtual void empty(const Handle& file) = 0;
  virtual void set_mode(const Handle& file, unsigned mode) = 0;
  // Copies every byte of `from` to the same place in `to`.
  virtual void copy_contents(const Handle& from, const Handle& to) = 0;
  virtual void sync(const Handle& file) = 0;
  // Writes everything of the file system that holds `file`.
  virtual void sync_file_system(const Handle& file) = 0;
  // How a group of files written on the file system of `first` is best made durable.
  virtual GroupSync group_sync_for(const Handle& first) = 0;
  // Starts the disk on the range without waiting for it.
  virtual void start_writeback(const Handle& file, std::uint64_t offset, std::size_t count) = 0;
  // True where the file system of `file` is served by a program (FUSE).
  virtual bool served_by_a_program(const Handle& file) = 0;
  virtual FileTimes times(const Handle& file) = 0;
  virtual void set_times(const Handle& file, const FileTimes& times) = 0;
  // An exclusive advisory lock without waiting; false when another process holds it.
  virtual bool try_lock(const Handle& file) = 0;
  // The names of the file's extended attributes, each ended by a NUL.
  virtual std::vector<char> attribute_names(const Handle& file) = 0;
  // Gives `to` the extended attributes (named in `names`), owner, group and permission bits of
  // `from` (`wanted`), each only where it differs; gives the stamp of `to` then.
  virtual FileStamp copy_attributes(const Handle& from, const Ownership& wanted,
                                    const std::vector<char>& names, const Handle& to) = 0;
  // Closes the handles with as few calls as their numbers allow, and empties `files`. For files
  // already synced: a late write error of a close is not looked for.
  virtual void close_together(std::vector<Handle>& files) noexcept = 0;

  // Names and directories.
  virtual Handle open_directory(const std::string& path) = 0;
  // None when nothing is there.
  virtual std::optional<Status> status_of(const std::string& path, Links links) = 0;
  // Each of `names` in `directory`, in order; a long list on several processors at once.
  virtual std::vector<EntryStatus> statuses_in(const std::string& directory,
                                               const std::vector<std::string_view>& names,
                                               Links links) = 0;
  // What keeps even the superuser from rewriting the plain file at `path`, which is opened for
  // reading without following a link; none when its file system keeps no such flags.
  virtual std::optional<Protection> protection_of(const std::string& path) = 0;
  virtual void rename(const std::string& from, const std::string& to) = 0;
  // A second name; fails with kNoHardLinks where the file system has none.
  virtual void link(const std::string& existing, const std::string& added) = 0;
  virtual void remove(const std::string& path) = 0;
  // Removes an empty directory.
  virtual void remove_directory(const std::string& path) = 0;
  virtual void make_directory(const std::string& path, unsigned mode) = 0;
  virtual std::vector<std::string> directory_names(const std::string& path) = 0;
  // Each entry but "." and "..", in the directory's own order.
  virtual void for_each_directory_name(const std::string& path,
                                       const std::function<void(std::string_view)>& visit) = 0;
  // None when the file system does not tell.
  virtual std::optional<FreeSpace> free_space(const std::string& directory) = 0;
  // False when the process may not look up names in the directory.
  virtual bool may_search(const std::string& directory) = 0;
  // From now on names in `directory` are resolved relative to a handle of it, where possible.
  virtual void name_files_from(const std::string& directory) noexcept = 0;
  virtual std::string working_directory() = 0;
  virtual std::string real_path(const std::string& path) = 0;

  // Limits and other processes.
  // The files this process may have open at once; none when there is no limit.
  virtual std::optional<std::size_t> open_file_limit() = 0;
  // Raises the limit on open files towards `wanted` as far as the system lets this process
  // raise it itself; a limit already that high, or a refusal, leaves it as it was.
  virtual void raise_open_file_limit(std::size_t wanted) noexcept = 0;
  // The most bytes a path may have for the system to take it.
  virtual std::size_t longest_path() = 0;
  // Makes room for handle numbers up to `highest` before any thread starts.
  virtual void reserve_handles(int highest) noexcept = 0;
  // The plain files on the file system of `directory` that other processes hold open, with
  // the first holder found (one that writes before one that reads). Files on other file systems are
  // never looked at, so a mount elsewhere whose server hangs holds nothing up.
  virtual std::map<FileKey, Holder> files_held_open(const std::string& directory) = 0;
  // False where the system keeps no table of the files other processes hold: files_held_open
  // and files_locked then find nothing, and only open_elsewhere tells of a holder.
  virtual bool lists_holders() = 0;
  // The files on `device` that other processes hold locked (a slow read: worth a thread).
  virtual std::map<FileKey, Holder> files_locked(std::uint64_t device) = 0;
  // Whether another process, in any namespace, holds the plain file at `path` open: the system
  // refuses this process a hold of it alone while it does. The file is opened for reading
  // without following a link and closed again; throws SystemError when it cannot be opened.
  virtual OpenElsewhere open_elsewhere(const std::string& path) = 0;
  // The same for the file `file` is open to: also what this process holds open of it counts.
  virtual OpenElsewhere held_elsewhere(const Handle& file) = 0;
  // True when the tables of processes and locks show every process on the machine (the run is
  // privileged and sees the machine's own processes, not a container's): a file held open
  // anywhere then shows there, and no file need be asked for its lease.
  virtual bool sees_every_process() = 0;
  // The program a process runs, for explanations.
  virtual std::string program_of(const std::string& pid) = 0;
  // True when `group` is one of this process's groups, which it may give a file it owns.
  virtual bool member_of(std::uint32_t group) = 0;
  // True when this process may give a file any owner and group.
  virtual bool privileged() = 0;
  // The user this process acts as.
  virtual std::uint32_t user() = 0;
  // The owner and group (no mode) the system's rule gives a file this process makes in
  // `directory`; a file system served by a program may give others.
  virtual Ownership fresh_ownership(const std::string& directory) = 0;
};

// The operating system's own file system.
FileSystem& native_file_system();

}  // namespace renumbra::os
