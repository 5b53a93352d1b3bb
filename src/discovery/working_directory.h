#pragma once

#include "base/bytes.h"
#include "host/host.h"

namespace renumbra {

// The current drive and directory as the command interpreter's cd reports it through
// current.tmp, less one trailing backslash: C:\BBS, or C: for a root. current.tmp is made anew
// and deleted again in the current directory (in memory only, in a dry run).
Bytes capture_working_directory(Host& host);

// The text less its last byte when that is a backslash; otherwise the text itself.
Bytes strip_trailing_backslash(const Bytes& text);

}  // namespace renumbra
