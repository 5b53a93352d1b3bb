#pragma once

#include <map>
#include <string>
#include <vector>

#include "os/file_system.h"

namespace renumbra {

// A drive that an emulator's configuration mounts: the host directory as written there, with a
// leading ~ expanded, and the place that says so ("dosbox.conf line 12"), for messages.
struct MountedDrive {
  std::string directory;
  std::string origin;
};

struct DosboxDrives {
  std::map<char, MountedDrive> drives;  // by upper-case letter
  std::vector<std::string> notes;       // mounts left out, and why
};

// The drives that the mount commands of a DOSBox configuration's [autoexec] section leave
// mounted: `mount c ~/dosbox/c`, in any letter case, with quoted paths and options anywhere
// after the command. A later mount of a letter replaces an earlier one and `mount -u c` removes
// it. A mount of a CD drive, a floppy, an image or an overlay (`-t cdrom`, `imgmount`, ...) maps
// nothing and leaves the letter unmapped, with a note. Nothing is checked on disk here.
DosboxDrives parse_dosbox_config(const std::string& text, const std::string& file_name,
                                 const std::string& home);

// The same for the file at `path`. Raises SetupError when it cannot be read.
DosboxDrives read_dosbox_config(os::FileSystem& file_system, const std::string& path,
                                const std::string& home);

}  // namespace renumbra
