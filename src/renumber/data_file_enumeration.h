#pragma once

#include "base/run_state.h"
#include "host/host.h"

namespace renumbra {

// Locks the current directory against a second run, takes up the backup folder that an
// interrupted run with the same two numbers left there (860 for one with other numbers), has
// the command interpreter list its data files into renumbra.tmp, and refuses a directory in
// which two data files differ only in letter case, or a listed data file that another program
// holds open or locked (670) or whose owner and group its replacement could not be given (680):
// all before any file changes.
void list_data_files(const RunState& state, Host& host);

// Rewrites every data file the listing names, in listing order, then closes and deletes the
// listing. A line is examined only when more of the listing follows it. Files that another
// program changed meanwhile are done again from their new content; one that keeps changing is
// left as that program left it, and raises 75 at 850 once the rest is done.
void renumber_listed_files(RunState& state, Host& host);

// True when columns 10-12 of a listing line read DAT in any letter case.
bool names_data_file(const Bytes& listing_line);

}  // namespace renumbra
