#pragma once

#include "base/bytes.h"
#include "base/failure.h"
#include "host/names/drives.h"

namespace renumbra {

// Raises 58 when two entries of the current directory that match the pattern have names that
// differ only in letter case: to the installation's programs they are one name, and a run would
// rewrite one of them and never the other. The directory is taken as the index last read it,
// with the layer's own changes since.
void refuse_case_twins(DriveTable& drives, ErrorAddress at, const Bytes& pattern);

}  // namespace renumbra
