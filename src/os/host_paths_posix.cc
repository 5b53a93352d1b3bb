/*
 * Passes names through byte for byte, since Linux paths need no conversion; a path is absolute
 * only with a leading /, so an empty one is not.
 */
#include "os/host_paths.h"

namespace renumbra::os {

bool is_absolute_path(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool is_path_separator(char c) { return c == '/'; }

std::string host_name(std::string_view installation_name) { return std::string(installation_name); }

std::string installation_name(std::string_view host_name) { return std::string(host_name); }

std::map<char, std::string> own_drives() { return {{'Z', "/"}}; }

const char* own_drives_told() {
  return "  Z: is the host's root / unless RENUMBRA_DRIVE_Z says otherwise.\n";
}

}  // namespace renumbra::os
