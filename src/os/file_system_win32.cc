#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "os/file_system.h"
#include "os/io_win32.h"

namespace renumbra::os {

namespace {

using win32::create_file;
using win32::fail;
using win32::handle_of;
using win32::native;
using win32::native_path;
using win32::OwnedHandle;

// The run's first open of a file lets others read it, and rename or delete it (as a replacement
// over it does), but never write to it: nothing another program writes can be lost while the
// run works on the file. Its further opens of the file, which that one holds, share everything.
constexpr DWORD kRunSharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kFurtherSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A look at a name that reads no data takes no part in the sharing of the file.
constexpr DWORD kLookSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most bytes one call transfers.
DWORD transfer_size(std::size_t count) {
  return static_cast<DWORD>(std::min<std::size_t>(count, std::size_t{1} << 30));
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(offset);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

// One read at `offset`; 0 at the end of the file.
std::size_t read_once(HANDLE file, char* data, std::size_t count, std::uint64_t offset) {
  OVERLAPPED place = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(file, data, transfer_size(count), &got, &place)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    fail("ReadFile");
  }
  return got;
}

BY_HANDLE_FILE_INFORMATION information(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) fail("GetFileInformationByHandle");
  return info;
}

// True for a reparse point that leads elsewhere: a symbolic link or a junction.
bool is_link(HANDLE file, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

Kind kind_of(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info, Links links) {
  if (links == Links::kNotFollowed && is_link(file, info.dwFileAttributes)) return Kind::kLink;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::kDirectory;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return Kind::kOther;
  return Kind::kFile;
}

FileStamp stamp_of(const BY_HANDLE_FILE_INFORMATION& info) {
  win32::UnixTime modified =
      win32::unix_time(info.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwHighDateTime);
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          modified.seconds, modified.nanoseconds};
}

Status status_from(HANDLE file, Links links) {
  BY_HANDLE_FILE_INFORMATION info = information(file);
  return {kind_of(file, info, links), info.nNumberOfLinks, stamp_of(info),
          Ownership{0, 0, win32::mode_of(info.dwFileAttributes)}};
}

// A handle that reads no data, for a look at the name: none when nothing is there.
std::optional<OwnedHandle> look_at(const std::string& path, Links links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::kNotFollowed) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  try {
    return create_file(path, FILE_READ_ATTRIBUTES, kLookSharing, OPEN_EXISTING, flags);
  } catch (const SystemError& error) {
    switch (static_cast<DWORD>(error.err)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_DIRECTORY:
        return std::nullopt;
      default:
        throw;
    }
  }
}

DWORD access_for(OpenMode::Access access) {
  switch (access) {
    case OpenMode::Access::kRead:
      return GENERIC_READ;
    case OpenMode::Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case OpenMode::Access::kWrite:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  }
  return GENERIC_READ;
}

DWORD disposition_for(OpenMode::Create create) {
  switch (create) {
    case OpenMode::Create::kNever:
      return OPEN_EXISTING;
    case OpenMode::Create::kIfMissing:
      return OPEN_ALWAYS;
    case OpenMode::Create::kOnlyNew:
      return CREATE_NEW;
  }
  return OPEN_EXISTING;
}

void set_end(HANDLE file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
    fail("SetFileInformationByHandle");
  }
}

FILE_BASIC_INFO basic_information(HANDLE file) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    fail("GetFileInformationByHandleEx");
  }
  return basic;
}

// Gives the file these attributes, leaving its times as they are (zero: unchanged).
void set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    fail("SetFileInformationByHandle");
  }
}

// The attributes a replacement keeps of its original.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD with_mode(DWORD attributes, unsigned mode) {
  return (mode & 0222) ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                       : attributes | FILE_ATTRIBUTE_READONLY;
}

FILETIME file_time(std::int64_t seconds, long nanoseconds) {
  std::uint64_t ticks = win32::file_time_ticks({seconds, nanoseconds});
  FILETIME time{};
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

std::wstring in_directory(const std::wstring& directory, const wchar_t* name) {
  return directory + (directory.empty() || directory.back() != L'\\' ? L"\\" : L"") + name;
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  return path;
}

// The volume that holds `path`, as C:\ or \\?\Volume{...}\.
std::wstring volume_of(const std::wstring& path) {
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) fail("GetVolumePathNameW");
  return volume;
}

class Win32FileSystem final : public FileSystem {
 public:
  Handle open(const std::string& path, const OpenMode& mode) override {
    try {
      return open_as_asked(path, mode, mode.access);
    } catch (const SystemError& error) {
      if (static_cast<DWORD>(error.err) != ERROR_WRITE_PROTECT || !mode.reads_where_read_only) {
        throw;
      }
      return open_as_asked(path, mode, OpenMode::Access::kRead);
    }
  }

  Handle standard_error() override { return win32::kept_open(GetStdHandle(STD_ERROR_HANDLE)); }

  Status status(const Handle& file) override {
    if (std::optional<Status> given_up = win32::status_given_up(file)) return *given_up;
    return status_from(native(file), Links::kFollowed);
  }

  std::size_t read_at(const Handle& file, char* data, std::size_t count,
                      std::uint64_t offset) override {
    std::size_t done = 0;
    while (done < count) {
      std::size_t got = read_once(native(file), data + done, count - done, offset + done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  std::size_t read_some_at(const Handle& file, char* data, std::size_t count,
                           std::uint64_t offset) override {
    return read_once(native(file), data, count, offset);
  }

  void write_at(const Handle& file, const char* data, std::size_t count,
                std::uint64_t offset) override {
    for (std::size_t done = 0; done < count;) {
      OVERLAPPED place = at_offset(offset + done);
      DWORD put = 0;
      if (!WriteFile(native(file), data + done, transfer_size(count - done), &put, &place)) {
        fail("WriteFile");
      }
      if (put == 0) throw SystemError{ERROR_DISK_FULL, "WriteFile"};
      done += put;
    }
  }

  void write_all(const Handle& file, const char* data, std::size_t count) override {
    for (std::size_t done = 0; done < count;) {
      DWORD put = 0;
      if (!WriteFile(native(file), data + done, transfer_size(count - done), &put, nullptr)) {
        fail("WriteFile");
      }
      done += put;
    }
  }

  void empty(const Handle& file) override { set_end(native(file), 0); }

  void set_mode(const Handle& file, unsigned mode) override {
    DWORD attributes = basic_information(native(file)).FileAttributes;
    DWORD wanted = with_mode(attributes, mode);
    if (wanted != attributes) set_attributes(native(file), wanted);
  }

  void copy_contents(const Handle& from, const Handle& to) override {
    constexpr std::size_t kChunk = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (std::uint64_t offset = 0;;) {
      std::size_t got = read_once(native(from), buffer.get(), kChunk, offset);
      if (got == 0) return;
      write_at(to, buffer.get(), got, offset);
      offset += got;
    }
  }

  void sync(const Handle& file) override {
    if (FlushFileBuffers(native(file))) return;
    DWORD error = GetLastError();
    // A directory is flushed only through a handle that may write it; the renames in it were
    // written through (MOVEFILE_WRITE_THROUGH) before they returned.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION) &&
        (information(native(file)).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return;
    }
    throw SystemError{static_cast<int>(error), "FlushFileBuffers"};
  }

  void sync_file_system(const Handle& file) override {
    std::wstring path = final_path(native(file));
    std::wstring volume = volume_of(path);
    if (volume.rfind(L"\\\\?\\", 0) == 0) volume = volume.substr(4);
    while (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    HANDLE whole =
        CreateFileW((L"\\\\.\\" + volume).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (whole == INVALID_HANDLE_VALUE) fail("CreateFileW");
    OwnedHandle held(whole);
    if (!FlushFileBuffers(whole)) fail("FlushFileBuffers");
  }

  GroupSync group_sync_for(const Handle&) override {
    // Flushing a whole volume takes an administrator's right: each file is flushed on its own.
    return GroupSync::kEachFile;
  }

  void start_writeback(const Handle&, std::uint64_t, std::size_t) override {
    // Only a hint, which Windows has no call for: the flush does all the work.
  }

  bool served_by_a_program(const Handle&) override { return false; }

  FileTimes times(const Handle& file) override {
    FILETIME access{};
    FILETIME modify{};
    if (!GetFileTime(native(file), nullptr, &access, &modify)) fail("GetFileTime");
    win32::UnixTime a = win32::unix_time(access.dwLowDateTime, access.dwHighDateTime);
    win32::UnixTime m = win32::unix_time(modify.dwLowDateTime, modify.dwHighDateTime);
    return {a.seconds, a.nanoseconds, m.seconds, m.nanoseconds};
  }

  void set_times(const Handle& file, const FileTimes& times) override {
    FILETIME access = file_time(times.access_seconds, times.access_nanoseconds);
    FILETIME modify = file_time(times.modify_seconds, times.modify_nanoseconds);
    if (!SetFileTime(native(file), nullptr, &access, &modify)) fail("SetFileTime");
  }

  bool try_lock(const Handle& file) override;

  std::vector<char> attribute_names(const Handle&) override { return {}; }

  FileStamp copy_attributes(const Handle& from, const Ownership& wanted, const std::vector<char>&,
                            const Handle& to) override {
    DWORD kept = basic_information(native(from)).FileAttributes & kKeptAttributes;
    DWORD has = basic_information(native(to)).FileAttributes;
    DWORD wanted_attributes = with_mode((has & ~kKeptAttributes) | kept, wanted.mode);
    if (wanted_attributes != has) set_attributes(native(to), wanted_attributes);
    return status(to).stamp;
  }

  void close_together(std::vector<Handle>& files) noexcept override {
    for (Handle& file : files) {
      try {
        file.close();
      } catch (const SystemError&) {
        // Synced already: a late error of a close is not looked for.
      }
    }
    files.clear();
  }

  Handle open_directory(const std::string& path) override {
    constexpr DWORD kReading = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    OwnedHandle directory;
    try {
      // Its times are given back after a run.
      directory = create_file(path, kReading | FILE_WRITE_ATTRIBUTES, kLookSharing, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
    } catch (const SystemError& error) {
      DWORD code = static_cast<DWORD>(error.err);
      if (code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT) throw;
      directory =
          create_file(path, kReading, kLookSharing, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    }
    if (!(information(directory.get()).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw SystemError{ERROR_DIRECTORY, "CreateFileW"};
    }
    return handle_of(std::move(directory));
  }

  std::optional<Status> status_of(const std::string& path, Links links) override {
    std::optional<OwnedHandle> found = look_at(path, links);
    if (!found) return std::nullopt;
    return status_from(found->get(), links);
  }

  std::vector<EntryStatus> statuses_in(const std::string& directory,
                                       const std::vector<std::string_view>& names,
                                       Links links) override {
    std::vector<EntryStatus> found(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::optional<Status> status = status_of(joined(directory, names[i]), links);
      if (!status) continue;
      found[i] = {status->kind,        status->ownership.owner,        status->ownership.group,
                  status->stamp.size,  status->stamp.modified_seconds, status->stamp.device,
                  status->stamp.inode, status->ownership.mode,         status->names,
                  std::nullopt};
    }
    return found;
  }

  std::optional<Protection> protection_of(const std::string&) override {
    // Windows keeps no flag that stops an administrator; the read-only attribute is the mode.
    return std::nullopt;
  }

  void rename(const std::string& from, const std::string& to) override;

  void link(const std::string& existing, const std::string& added) override {
    if (CreateHardLinkW(native_path(added).c_str(), native_path(existing).c_str(), nullptr)) {
      return;
    }
    DWORD error = GetLastError();
    // FAT and exFAT have no hard links, nor another volume, whatever each says of it.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_NOT_SAME_DEVICE) {
      throw SystemError{ERROR_NOT_SAME_DEVICE, "CreateHardLinkW"};
    }
    throw SystemError{static_cast<int>(error), "CreateHardLinkW"};
  }

  void remove(const std::string& path) override {
    std::wstring native = native_path(path);
    if (DeleteFileW(native.c_str())) return;
    // The read-only attribute keeps a file from being deleted, which on the other systems only
    // the directory decides: it is cleared first, as their unlink ignores the file's mode.
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(native.c_str());
    if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_READONLY)) {
      throw SystemError{static_cast<int>(error), "DeleteFileW"};
    }
    if (!SetFileAttributesW(native.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) ||
        !DeleteFileW(native.c_str())) {
      fail("DeleteFileW");
    }
  }

  void remove_directory(const std::string& path) override {
    if (!RemoveDirectoryW(native_path(path).c_str())) fail("RemoveDirectoryW");
  }

  void make_directory(const std::string& path, unsigned) override {
    if (!CreateDirectoryW(native_path(path).c_str(), nullptr)) fail("CreateDirectoryW");
  }

  std::vector<std::string> directory_names(const std::string& path) override {
    std::vector<std::string> names;
    for_each_directory_name(path, [&names](std::string_view name) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    return names;
  }

  void for_each_directory_name(const std::string& path,
                               const std::function<void(std::string_view)>& visit) override {
    WIN32_FIND_DATAW entry{};
    HANDLE search =
        FindFirstFileExW(in_directory(native_path(path), L"*").c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return;  // an empty drive's root
      fail("FindFirstFileExW");
    }
    std::unique_ptr<void, BOOL (*)(HANDLE)> ending(search, FindClose);
    do {
      std::wstring_view name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      visit(win32::utf8(entry.cFileName, name.size()));
    } while (FindNextFileW(search, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) fail("FindNextFileW");
  }

  std::optional<FreeSpace> free_space(const std::string& directory) override {
    std::wstring native = in_directory(native_path(directory), L"");
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr)) {
      if (GetLastError() == ERROR_NOT_SUPPORTED) return std::nullopt;
      fail("GetDiskFreeSpaceExW");
    }
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    std::uint64_t block = 4096;
    if (GetDiskFreeSpaceW(volume_of(native).c_str(), &sectors_per_cluster, &bytes_per_sector,
                          &free_clusters, &clusters) &&
        sectors_per_cluster * bytes_per_sector != 0) {
      block = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    }
    return FreeSpace{available.QuadPart, block};
  }

  bool may_search(const std::string& directory) override {
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileExW(in_directory(native_path(directory), L"*").c_str(),
                                     FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) return static_cast<void>(FindClose(search)), true;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return false;
    if (error == ERROR_FILE_NOT_FOUND) return true;
    throw SystemError{static_cast<int>(error), "FindFirstFileExW"};
  }

  void name_files_from(const std::string&) noexcept override {
    // Windows looks up a whole path in one call of the kernel: there is nothing to gain.
  }

  std::string working_directory() override {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) fail("GetCurrentDirectoryW");
    std::wstring directory(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, directory.data());
    if (length == 0 || length >= size) fail("GetCurrentDirectoryW");
    directory.resize(length);
    return win32::program_path(directory);
  }

  std::string real_path(const std::string& path) override {
    OwnedHandle file = create_file(path, FILE_READ_ATTRIBUTES, kLookSharing, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS);
    try {
      return win32::program_path(final_path(file.get()));
    } catch (const SystemError& error) {
      // Wine tells no final path longer than 260 characters: the path made whole stands for it.
      if (static_cast<DWORD>(error.err) != ERROR_MORE_DATA) throw;
      return win32::program_path(native_path(path));
    }
  }

  std::optional<std::size_t> open_file_limit() override {
    // Millions of handles: no limit a run could meet.
    return std::nullopt;
  }

  void raise_open_file_limit(std::size_t) noexcept override {}

  std::size_t longest_path() override { return 32767; }

  void reserve_handles(int) noexcept override {}

  std::map<FileKey, Holder> files_held_open(const std::string&) override {
    // Windows keeps no table of the files each process holds that a run may read: the system
    // itself tells, file by file (open_elsewhere).
    return {};
  }

  std::map<FileKey, Holder> files_locked(std::uint64_t) override { return {}; }

  bool lists_holders() override { return false; }

  OpenElsewhere open_elsewhere(const std::string& path) override;

  // The run holds a data file open sharing no writing from its read on: no other program can
  // have opened it for writing since.
  OpenElsewhere held_elsewhere(const Handle&) override { return OpenElsewhere::kNo; }

  bool sees_every_process() override { return false; }

  std::string program_of(const std::string&) override { return "a program Windows does not name"; }

  // Windows files have no owner and group a run must give again: every file is the run's own.
  bool member_of(std::uint32_t group) override { return group == 0; }
  bool privileged() override { return false; }
  std::uint32_t user() override { return 0; }
  Ownership fresh_ownership(const std::string&) override { return {0, 0, 0}; }

 private:
  Handle open_as_asked(const std::string& path, const OpenMode& mode, OpenMode::Access access) {
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if ((mode.fresh_mode & 0222) == 0) flags = FILE_ATTRIBUTE_READONLY;
    if (!mode.follows_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    OwnedHandle file;
    try {
      file =
          create_file(path, access_for(access), kRunSharing, disposition_for(mode.create), flags);
    } catch (const SystemError& error) {
      if (static_cast<DWORD>(error.err) != ERROR_SHARING_VIOLATION || !held_by_this_run(path)) {
        throw;
      }
      file = create_file(path, access_for(access), kFurtherSharing, disposition_for(mode.create),
                         flags);
    }
    if (!mode.follows_links && is_link(file.get(), information(file.get()).dwFileAttributes)) {
      throw SystemError{win32::kStoppedOnLink, "CreateFileW"};
    }
    if (mode.emptied && access != OpenMode::Access::kRead) set_end(file.get(), 0);
    return handle_of(std::move(file), true);
  }

  bool held_by_this_run(const std::string& path) {
    std::optional<Status> found = status_of(path, Links::kNotFollowed);
    return found && win32::holds_open(found->stamp.device, found->stamp.inode);
  }

  static std::wstring final_path(HANDLE file) {
    DWORD size = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0) fail("GetFinalPathNameByHandleW");
    std::wstring path(size, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, path.data(), size, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= size) fail("GetFinalPathNameByHandleW");
    path.resize(length);
    return path;
  }
};

// The replacement is written through before MoveFileExW returns. A file this run holds open
// (the data file it read) is never renamed over, so its handles are given up first; no other
// program could write to it while they were open, and one that did since they closed is
// refused with a sharing violation, the data file left as it is.
void Win32FileSystem::rename(const std::string& from, const std::string& to) {
  std::wstring source = native_path(from);
  std::wstring target = native_path(to);
  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(source.c_str(), target.c_str(), kReplace)) return;
  DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
    throw SystemError{static_cast<int>(error), "MoveFileExW"};
  }
  std::optional<Status> held = status_of(to, Links::kNotFollowed);
  if (!held || !win32::give_up_for_replacement(
                   held->stamp.device, held->stamp.inode,
                   [](void* file) { return status_from(file, Links::kFollowed); })) {
    throw SystemError{static_cast<int>(error), "MoveFileExW"};
  }
  std::optional<Status> now = status_of(to, Links::kNotFollowed);
  if (!now || now->stamp != held->stamp) throw SystemError{ERROR_SHARING_VIOLATION, "MoveFileExW"};
  if (!MoveFileExW(source.c_str(), target.c_str(), kReplace)) fail("MoveFileExW");
}

// The lock of a directory against a second run: a named mutex for the directory's volume and
// file number, held until the directory's handle is closed. A second run, or this one again,
// finds it there.
bool Win32FileSystem::try_lock(const Handle& file) {
  BY_HANDLE_FILE_INFORMATION info = information(native(file));
  std::wstring name = L"renumbra-lock-" + std::to_wstring(info.dwVolumeSerialNumber) + L"-" +
                      std::to_wstring(info.nFileIndexHigh) + L"-" +
                      std::to_wstring(info.nFileIndexLow);
  // Seen from every session where the system allows it, else from this one.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  }
  if (mutex == nullptr) fail("CreateMutexW");
  OwnedHandle held(mutex);
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  win32::hold_lock_with(file, std::move(held));
  return true;
}

// Another program's open handle shows as a sharing violation of an open that shares nothing;
// its byte-range lock as a lock refused.
OpenElsewhere Win32FileSystem::open_elsewhere(const std::string& path) {
  OwnedHandle file;
  try {
    file = create_file(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  } catch (const SystemError& error) {
    if (static_cast<DWORD>(error.err) == ERROR_SHARING_VIOLATION) return OpenElsewhere::kYes;
    throw;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return OpenElsewhere::kYes;
    fail("LockFileEx");
  }
  UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &whole);
  return OpenElsewhere::kNo;
}

}  // namespace

FileSystem& native_file_system() {
  static Win32FileSystem& system = *new Win32FileSystem;
  return system;
}

}  // namespace renumbra::os
