/*
 * Does the same sorting for Windows error codes, and puts the system's message into words. A code
 * may land in unlike groups in the two switches, so a new code needs a decision in each; one left
 * out becomes kOther and kHostFailure.
 */
#include <windows.h>

#include <string>

#include "os/error_map.h"
#include "os/io_win32.h"

namespace renumbra::os {

Cause cause_of(const SystemError& error) {
  // Compared as stored, before the cast to DWORD that the system's own codes go through.
  if (error.err == win32::kStoppedOnLink) return Cause::kLink;
  switch (static_cast<DWORD>(error.err)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    // An unreachable server or share counts as a missing name here, but as a missing path in
    // error_number_for.
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Cause::kNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
      return Cause::kNotDirectory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Cause::kExists;
    case ERROR_CANT_RESOLVE_FILENAME:
      return Cause::kLink;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return Cause::kNotPermitted;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return Cause::kDenied;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return Cause::kNameTooLong;
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_TOO_MANY_LINKS:
      return Cause::kNoHardLinks;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return Cause::kUnsupported;
    default:
      return Cause::kOther;
  }
}

std::string describe(const SystemError& error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of a buffer it allocates in `text`, hence
  // the cast; IGNORE_INSERTS leaves marks like %1 alone, since no arguments are passed. A length
  // of 0 means no message was found.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error.err), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (length > 0) {
    // A failed conversion must not skip LocalFree, nor replace the error being described.
    try {
      words = win32::utf8(text, length);
    } catch (const SystemError&) {
      // Told by its number below.
    }
  }
  // Also reached when no message was found: `text` is then still null, which LocalFree accepts.
  LocalFree(text);
  // The system's sentences end in a full stop and a line end; the explanation goes on after it.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  if (words.empty()) words = "system error";
  // Code 5 with the text "Access is denied.\r\n" gives "Access is denied (Windows error 5)".
  return words + " (Windows error " + std::to_string(static_cast<DWORD>(error.err)) + ")";
}

}  // namespace renumbra::os

namespace renumbra {

int error_number_for(const SystemError& error) {
  switch (static_cast<DWORD>(error.err)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return kAccessRefused;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyFiles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return kDiskFull;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NOT_READY:
      return kDeviceError;
    // ERROR_FILE_EXISTS, for one, ends here although cause_of tells it apart as kExists.
    default:
      return kHostFailure;
  }
}

}  // namespace renumbra
