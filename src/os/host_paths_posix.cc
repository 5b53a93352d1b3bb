#include "os/host_paths.h"

namespace renumbra::os {

bool is_absolute_path(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::map<char, std::string> own_drives() { return {{'Z', "/"}}; }

}  // namespace renumbra::os
