/*
 * Sorts the errno value of a failed call in two separate ways, by Cause and by error number. The
 * two switches group differently: EPERM and EACCES are two causes but one number, while ENOSPC has
 * a number yet is only kOther as a cause.
 */
#include <cerrno>
#include <cstring>

#include "os/error_map.h"

namespace renumbra::os {

Cause cause_of(const SystemError& error) {
  switch (error.err) {
    case ENOENT:
      return Cause::kNotFound;
    case ENOTDIR:
      return Cause::kNotDirectory;
    case EEXIST:
      return Cause::kExists;
    case ELOOP:
      return Cause::kLink;
    case EPERM:
      return Cause::kNotPermitted;
    case EACCES:
      return Cause::kDenied;
    case ENAMETOOLONG:
      return Cause::kNameTooLong;
    case EXDEV:
    case EMLINK:
      return Cause::kNoHardLinks;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Where both names have one value, as on Linux, a second case label for it would not compile.
    case EOPNOTSUPP:
#endif
    case ENOSYS:
      return Cause::kUnsupported;
    default:
      return Cause::kOther;
  }
}

std::string describe(const SystemError& error) { return std::strerror(error.err); }

}  // namespace renumbra::os

namespace renumbra {

int error_number_for(const SystemError& error) {
  switch (error.err) {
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
      return kHostFailure;
  }
}

}  // namespace renumbra
