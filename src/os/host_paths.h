#pragma once

// How the host writes its paths, and the drives it has of its own, for the drive table.

#include <map>
#include <string>

namespace renumbra::os {

// True for a path that names its place from a root, not from the working directory:
// /home/sysop on Linux; C:\BBS, C:/BBS or \\server\share on Windows.
bool is_absolute_path(const std::string& path);

// The drives mapped where no setting maps the letter, each to its host directory: on Linux the
// host's root / as Z:; on Windows each of its own drives as itself (C: is C:\).
std::map<char, std::string> own_drives();

}  // namespace renumbra::os
