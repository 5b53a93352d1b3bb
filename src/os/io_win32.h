#pragma once

// What the seam's Windows files share: the program's paths (UTF-8, either separator) as the
// wide-character calls take them, and back; the owned handle; the failure of a call. Only the
// seam's own files include this, and <windows.h> before it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/failure.h"
#include "os/file_system.h"

namespace renumbra::win32 {

// What an open that follows no link fails with on a symbolic link (ERROR_STOPPED_ON_SYMLINK,
// which mingw-w64's headers lack).
constexpr int kStoppedOnLink = 681;

// Throws SystemError with GetLastError() and the call's name.
[[noreturn]] void fail(const char* call);

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);
std::string utf8(const wchar_t* text, std::size_t length);

// The path as the wide calls take it whole: absolute, with backslashes and the \\?\ prefix, so
// that it may be longer than 260 characters and each name keeps its spelling (trailing dots
// and blanks too). A relative path is taken from the working directory.
std::wstring native_path(const std::string& path);
// A path the system gave back, as the program writes it: C:/BBS/DATA, //server/share/dir.
std::string program_path(const std::wstring& path);

// Owns one HANDLE and closes it once.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(void* handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept;
  ~OwnedHandle();

  void* get() const { return handle_; }
  bool is_open() const;
  void* release();

 private:
  void* handle_ = nullptr;
};

// Opens `path` as CreateFileW does; throws SystemError.
OwnedHandle create_file(const std::string& path, std::uint32_t access, std::uint32_t sharing,
                        std::uint32_t disposition, std::uint32_t flags);

// A handle of the native file system, for the files above the seam. A file that a replacement
// may be renamed over is `tracked`: its handle can then be given up for the rename.
os::Handle handle_of(OwnedHandle file, bool tracked = false);
// The standard stream, which outlives every handle of it.
os::Handle kept_open(void* stream);
// The system's handle; INVALID_HANDLE_VALUE once given up for a replacement.
void* native(const os::Handle& file);
// Keeps `lock` (a named mutex) open until `file` is closed.
void hold_lock_with(const os::Handle& file, OwnedHandle lock);

// Windows renames nothing over a file that is open (POSIX rename semantics aside, which not every
// file system has): the tracked handles of the file numbered `file` on `volume` are closed for
// the rename, each keeping the status `status_of` gave it last, as status() then tells it; what
// else is asked of such a handle fails. False when this process holds no handle of the file.
bool give_up_for_replacement(std::uint64_t volume, std::uint64_t file,
                             const std::function<os::Status(void*)>& status_of);
// True when this process holds a tracked handle of the file numbered `file` on `volume`.
bool holds_open(std::uint64_t volume, std::uint64_t file);
// The status a handle kept when it was given up; none while it is open.
std::optional<os::Status> status_given_up(const os::Handle& file);

// Seconds and nanoseconds since 1970 from a FILETIME's 100-nanosecond ticks since 1601, and back.
struct UnixTime {
  std::int64_t seconds;
  long nanoseconds;
};
UnixTime unix_time(std::uint32_t low, std::uint32_t high);
std::uint64_t file_time_ticks(const UnixTime& time);

// The program's mode bits for a file's attributes: no write bit for a read-only file.
std::uint32_t mode_of(std::uint32_t attributes);

}  // namespace renumbra::win32
