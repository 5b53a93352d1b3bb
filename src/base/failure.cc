/*
 * Maps error numbers to fixed words for the plain explanation of a failure.
 */
#include "base/failure.h"

namespace renumbra {

// The words are string literals, so the pointer stays valid for the whole run and must not be
// freed.
const char* error_meaning(int error_number) {
  switch (error_number) {
    case kArgumentNotAccepted:
      return "argument not accepted";
    case kOverflow:
      return "number out of range";
    case kOutOfMemory:
      return "not enough memory";
    case kStringTooLong:
      return "text too long";
    case kFileNotFound:
      return "file not found";
    case kWrongFileMode:
      return "operation not allowed in the file's mode";
    case kFileAlreadyOpen:
      return "file number already open";
    case kDeviceError:
      return "device error";
    case kNamesDifferInCase:
      return "names differ only in letter case";
    case kDiskFull:
      return "disk full";
    case kInputPastEnd:
      return "input past end";
    case kEmptyFileName:
      return "empty file name";
    case kTooManyFiles:
      return "too many open files";
    case kAccessRefused:
      return "access refused";
    case kPathNotFound:
      return "path not found";
    // kHostFailure (51) has no case of its own and lands here with every unlisted number, so the
    // result is never null.
    default:
      return "host failure";
  }
}

}  // namespace renumbra
