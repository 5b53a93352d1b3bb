#pragma once

// Who holds which file, as Linux tells it in /proc. Only the seam's own files include this.

#include <cstdint>
#include <map>
#include <string>

#include "os/file_system.h"

namespace renumbra::os::linux_holders {

std::map<FileKey, Holder> files_held_open(const std::string& directory);
std::map<FileKey, Holder> files_locked(std::uint64_t device);
std::string program_of(const std::string& pid);
bool member_of(std::uint32_t group);

}  // namespace renumbra::os::linux_holders
