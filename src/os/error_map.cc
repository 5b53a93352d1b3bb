/*
 * Turns a failed system call into the program's own Failure. raise_system_failure picks the number
 * with error_number_for_errno and joins its meaning, the call, the name and the system's wording
 * into the message; it does not return.
 */
#include "os/error_map.h"

#include <cerrno>
#include <cstring>

namespace renumbra {

int error_number_for_errno(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kAccessRefused;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EIO:
      return kDeviceError;
    default:
      // A code without a case still gets a number; the system's wording in the message then tells
      // the cause.
      return kHostFailure;
  }
}

void raise_system_failure(ErrorAddress at, const SystemError& error, const std::string& name) {
  int number = error_number_for_errno(error.err);
  throw Failure(number, at,
                std::string(error_meaning(number)) + ": " + error.call + " " + name + ": " +
                    std::strerror(error.err));
}

}  // namespace renumbra
