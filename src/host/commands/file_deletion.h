#pragma once

#include "base/bytes.h"
#include "base/failure.h"
#include "host/names/drives.h"

namespace renumbra {

// Deletes every plain file that matches the name, which may hold ? and * in its last part; a
// name ending in a colon or a backslash stands for every file of that directory. Directories
// are never matched, and with a wildcard only valid short names are. A file the drive table
// keeps in memory is forgotten instead, named without a wildcard. Raises 5 for an empty name
// and 53 when nothing matches.
void delete_files(DriveTable& drives, ErrorAddress at, const Bytes& name);

}  // namespace renumbra
