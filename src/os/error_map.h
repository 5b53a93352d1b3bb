#pragma once

#include <string>

#include "base/failure.h"

namespace renumbra::os {

// What a failed system call means, in the program's own terms.
enum class Cause {
  kNotFound,      // nothing of that name
  kNotDirectory,  // a part of the path is no directory
  kExists,        // the name is taken
  kLink,          // a symbolic link where none may be
  kNotPermitted,  // the system refuses the operation on this file
  kDenied,        // no access right to it
  kNameTooLong,
  kNoHardLinks,  // the file system gives no second name to this file
  kUnsupported,  // the file system does not do that at all
  kOther,
};

Cause cause_of(const SystemError& error);

// The system's own words for the error.
std::string describe(const SystemError& error);

}  // namespace renumbra::os

namespace renumbra {

// The one place where a system error becomes an error number.
int error_number_for(const SystemError& error);

// Raises the failure for a system call that failed on `name` (the name as the program gave it).
[[noreturn]] void raise_system_failure(ErrorAddress at, const SystemError& error,
                                       const std::string& name);

}  // namespace renumbra
