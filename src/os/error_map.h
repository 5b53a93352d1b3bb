#pragma once

#include <string>

#include "base/failure.h"
#include "os/posix_io.h"

namespace renumbra {

// The one place where an errno becomes an error number.
int error_number_for_errno(int err);

// Raises the failure for a system call that failed on `name` (the name as the program gave it).
[[noreturn]] void raise_system_failure(ErrorAddress at, const SystemError& error,
                                       const std::string& name);

}  // namespace renumbra
