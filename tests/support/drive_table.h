#pragma once

#include <map>
#include <string>

#include "host/names/drives.h"
#include "os/file_system.h"

namespace renumbra::testing {

// A drive table made from these settings alone (RENUMBRA_DRIVE_C and the like), not from the
// process's environment, with `working_directory` as the process's, on `file_system`.
DriveTable drive_table(const std::map<std::string, std::string>& settings,
                       const std::string& working_directory,
                       os::FileSystem& file_system = os::native_file_system());

}  // namespace renumbra::testing
