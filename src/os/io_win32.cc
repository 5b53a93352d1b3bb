/*
 * Carries the program's handles and UTF-8 paths over to the Windows calls and back. Behind each
 * os::Handle stands a heap record whose address is the handle's value; handle_of and kept_open
 * create it, and the closer normally frees it. Records of tracked files are also listed in one set
 * under a mutex, so that a rename can find and close their system handles while the os::Handle
 * objects above live on. Paths go through native_path on their way to Windows, and program_path
 * turns them back.
 */
#include "os/io_win32.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace renumbra::win32 {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// 1601-01-01 to 1970-01-01 in FILETIME ticks.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

// What a handle above the seam stands for: the system's handle and what goes with it.
struct Opened {
  // INVALID_HANDLE_VALUE here also marks a record whose handle was given up, which the closer must
  // then not close again.
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool kept_open = false;  // a standard stream, never closed
  bool tracked = false;
  // The volume and file numbers are filled in only for a tracked record; together they identify
  // the file whatever path opened it.
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::optional<os::Status> given_up;  // the status it had when closed for a rename
  OwnedHandle lock;                    // the lock of a directory, held while it is open
};

// The tracked handles, for a rename that must close them.
struct Tracked {
  // Guards the set, and is also held while a rename closes the handles of the records in it.
  std::mutex mutex;
  std::set<Opened*> files;
};

// Allocated and never destroyed, so that handles closed while static objects are being torn down
// still find the mutex and the set.
Tracked& tracked() {
  static Tracked& all = *new Tracked;
  return all;
}

// The handle must be open: an empty or moved-from one has the value -1, which is no record's
// address.
Opened* opened_of(const os::Handle& file) { return reinterpret_cast<Opened*>(file.value()); }

class NativeCloser final : public os::Closer {
 public:
  // The record leaves the set before its handle is closed and its memory freed, so a rename on
  // another thread cannot meet a dangling pointer. The unique_ptr frees the record, and with it
  // any directory lock, even when a failed close throws.
  void close(std::intptr_t value) override {
    std::unique_ptr<Opened> opened(reinterpret_cast<Opened*>(value));
    if (opened->kept_open) return static_cast<void>(opened.release());
    if (opened->tracked) {
      std::lock_guard<std::mutex> hold(tracked().mutex);
      tracked().files.erase(opened.get());
    }
    if (opened->handle != INVALID_HANDLE_VALUE && !CloseHandle(opened->handle)) {
      fail("CloseHandle");
    }
  }
};

NativeCloser& native_closer() {
  static NativeCloser& closer = *new NativeCloser;
  return closer;
}

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The parts of `rest` with "." dropped and ".." taking the part before it away.
std::vector<std::wstring> normal_parts(const std::wstring& rest) {
  // BBS\.\DATA\..\TEXT gives BBS and TEXT. Empty parts from doubled backslashes vanish, and a ".."
  // with nothing before it is dropped, so the path cannot climb above its root.
  std::vector<std::wstring> parts;
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = rest.find(L'\\', at);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring part = rest.substr(at, end - at);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  return parts;
}

std::wstring full_path(const std::wstring& path) {
  // The measuring call counts the terminating null and the second call does not, so success means
  // a length below size.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) fail("GetFullPathNameW");
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) fail("GetFullPathNameW");
  full.resize(length);
  return full;
}

}  // namespace

// Call it straight after the failed call, before anything else can replace the thread's last
// error.
void fail(const char* call) { throw SystemError{static_cast<int>(GetLastError()), call}; }

std::wstring wide(const std::string& text) {
  // The conversion call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced; installation_name
  // relies on that exception.
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  if (length == 0) fail("MultiByteToWideChar");
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      converted.data(), length);
  return converted;
}

std::string utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size == 0) fail("WideCharToMultiByte");
  std::string converted(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), converted.data(), size, nullptr,
                      nullptr);
  return converted;
}

std::string utf8(const std::wstring& text) { return utf8(text.data(), text.size()); }

std::wstring native_path(const std::string& path) {
  std::wstring text = wide(path);
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  std::wstring root;
  std::wstring rest;
  if (text.size() >= 3 && is_letter(text[0]) && text[1] == L':' && text[2] == L'\\') {
    root = L"\\\\?\\" + text.substr(0, 2);
    rest = text.substr(3);
  } else if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\') {
    std::size_t server_end = text.find(L'\\', 2);
    std::size_t share_end =
        server_end == std::wstring::npos ? server_end : text.find(L'\\', server_end + 1);
    // For \\srv\share\dir the share ends at index 11, so nine characters from index 2 give
    // srv\share, and dir is the rest. Without a further backslash everything belongs to the root.
    root = L"\\\\?\\UNC\\" +
           text.substr(2, share_end == std::wstring::npos ? share_end : share_end - 2);
    if (share_end != std::wstring::npos) rest = text.substr(share_end + 1);
  } else {
    // Relative to the working directory, or to a drive's: the system knows which.
    return native_path(utf8(full_path(text.empty() ? L"." : text)));
  }
  // The backslash is added even when no parts follow, because \\?\C: without it names the volume,
  // not its root directory.
  std::wstring native = root + L"\\";
  std::vector<std::wstring> parts = normal_parts(rest);
  for (std::size_t i = 0; i < parts.size(); ++i) native += (i ? L"\\" : L"") + parts[i];
  return native;
}

std::string program_path(const std::wstring& path) {
  std::wstring text = path;
  // Tested first, since a UNC path also begins with the shorter prefix below.
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    text = L"\\\\" + text.substr(8);
  } else if (text.rfind(L"\\\\?\\", 0) == 0) {
    text = text.substr(4);
  }
  std::string converted = utf8(text);
  for (char& c : converted) {
    if (c == '\\') c = '/';
  }
  return converted;
}

// Closes the handle held so far, then empties the other, so that one owner remains.
OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(handle_);
    handle_ = other.release();
  }
  return *this;
}

OwnedHandle::~OwnedHandle() {
  if (is_open()) CloseHandle(handle_);
}

// Both values count as closed because Windows calls differ in how they fail: CreateFileW returns
// INVALID_HANDLE_VALUE, CreateMutexW null.
bool OwnedHandle::is_open() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

void* OwnedHandle::release() {
  void* handle = handle_;
  handle_ = nullptr;
  return handle;
}

OwnedHandle create_file(const std::string& path, std::uint32_t access, std::uint32_t sharing,
                        std::uint32_t disposition, std::uint32_t flags) {
  HANDLE handle =
      CreateFileW(native_path(path).c_str(), access, sharing, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("CreateFileW");
  return OwnedHandle(handle);
}

os::Handle handle_of(OwnedHandle file, bool track) {
  auto opened = std::make_unique<Opened>();
  if (track) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) fail("GetFileInformationByHandle");
    opened->tracked = true;
    opened->volume = info.dwVolumeSerialNumber;
    opened->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  // Ownership moves only after the file's numbers were read; if that fails, the parameter still
  // closes the handle.
  opened->handle = file.release();
  if (track) {
    std::lock_guard<std::mutex> hold(tracked().mutex);
    tracked().files.insert(opened.get());
  }
  return os::Handle(reinterpret_cast<std::intptr_t>(opened.release()), native_closer());
}

os::Handle kept_open(void* stream) {
  auto opened = std::make_unique<Opened>();
  opened->handle = stream;
  opened->kept_open = true;
  return os::Handle(reinterpret_cast<std::intptr_t>(opened.release()), native_closer());
}

void* native(const os::Handle& file) { return opened_of(file)->handle; }

// The record owns the lock, so it is let go when the closer destroys the record, after the
// directory's own handle is closed.
void hold_lock_with(const os::Handle& file, OwnedHandle lock) {
  opened_of(file)->lock = std::move(lock);
}

// The status is read before the close, as it can't be had afterwards. Records stay in the set,
// marked invalid, until their os::Handle closes. The mutex is held throughout and is not
// recursive, so `status_of` must not open, close or look up tracked handles.
bool give_up_for_replacement(std::uint64_t volume, std::uint64_t file,
                             const std::function<os::Status(void*)>& status_of) {
  std::lock_guard<std::mutex> hold(tracked().mutex);
  bool found = false;
  for (Opened* opened : tracked().files) {
    if (opened->volume != volume || opened->file != file ||
        opened->handle == INVALID_HANDLE_VALUE) {
      continue;
    }
    opened->given_up = status_of(opened->handle);
    CloseHandle(opened->handle);
    opened->handle = INVALID_HANDLE_VALUE;
    found = true;
  }
  return found;
}

// Records already given up do not count, so this turns false after a successful
// give_up_for_replacement.
bool holds_open(std::uint64_t volume, std::uint64_t file) {
  std::lock_guard<std::mutex> hold(tracked().mutex);
  for (const Opened* opened : tracked().files) {
    if (opened->volume == volume && opened->file == file &&
        opened->handle != INVALID_HANDLE_VALUE) {
      return true;
    }
  }
  return false;
}

std::optional<os::Status> status_given_up(const os::Handle& file) {
  return opened_of(file)->given_up;
}

UnixTime unix_time(std::uint32_t low, std::uint32_t high) {
  std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low) - kUnixEpochTicks;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  // Division rounds toward zero, so times before 1970 need a step back: -1 tick becomes -1 second
  // and 999999900 nanoseconds, which file_time_ticks turns back into the same tick.
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {seconds, static_cast<long>(rest * 100)};
}

std::uint64_t file_time_ticks(const UnixTime& time) {
  return static_cast<std::uint64_t>(time.seconds * kTicksPerSecond + kUnixEpochTicks +
                                    time.nanoseconds / 100);
}

std::uint32_t mode_of(std::uint32_t attributes) {
  // Directories are answered first because the read-only attribute does not stop writing inside
  // one.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0700;
  return (attributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
}

}  // namespace renumbra::win32
