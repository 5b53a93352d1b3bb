#pragma once

#include "base/bytes.h"
#include "host/host.h"

namespace renumbra {

// The path as the change of directory takes it: one trailing backslash removed, and a bare
// drive (two bytes, the second a colon) turned into that drive's root.
Bytes directory_for_change(const Bytes& path);

// Makes the path's drive current when the path names another one than the current drive (the
// comparison counts letter case), then gives directory_for_change of the path.
Bytes prepare_directory_change(Host& host, const Bytes& path);

// Makes the drive and directory the path names current. Raises 76 when the change of directory is
// refused.
void switch_to_directory(Host& host, const Bytes& path);

}  // namespace renumbra
