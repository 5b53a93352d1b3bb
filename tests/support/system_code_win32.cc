/*
 * Translates POSIX error numbers into Windows error codes with a single switch. Several errors can
 * share one code, so the result cannot be turned back into the original number.
 */
#include <windows.h>

#include <cerrno>

#include "support/system_code.h"

namespace renumbra::testing {

int system_code(int posix_error) {
  switch (posix_error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EPERM:
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EACCES:
    case EISDIR:  // what opening a directory as a file gives on Windows
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EMLINK:
      return ERROR_TOO_MANY_LINKS;
    // ENOTSUP and EOPNOTSUPP can both be labels because they differ on Windows; on Linux they are
    // equal.
    case ENOTSUP:
    case EOPNOTSUPP:
    case ENOSYS:
      return ERROR_NOT_SUPPORTED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EIO:
      return ERROR_IO_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    // Errors without a case become indistinguishable here.
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace renumbra::testing
