#pragma once

// How the host writes its paths, and the drives it has of its own, for the drive table.

#include <map>
#include <string>
#include <string_view>

namespace renumbra::os {

// True for a path that names its place from a root, not from the working directory:
// /home/sysop on Linux; C:\BBS, C:/BBS or \\server\share on Windows.
bool is_absolute_path(const std::string& path);

// True for a character that separates the names of a path: / on Linux; / and \ on Windows.
bool is_path_separator(char c);

// A name as the installation's programs write it (the bytes of a path record or of a listing
// they read) as the host spells it, and back: on Linux the bytes as they are; on Windows the
// OEM code page of DOS programs, and UTF-8 inside the program. A character the code page has
// no byte for becomes ?.
std::string host_name(std::string_view installation_name);
std::string installation_name(std::string_view host_name);

// The drives mapped where no setting maps the letter, each to its host directory: on Linux the
// host's root / as Z:; on Windows each of its own drives as itself (C: is C:\).
std::map<char, std::string> own_drives();
// The same for --help: a line of at most 78 columns, with its line end.
const char* own_drives_told();

}  // namespace renumbra::os
